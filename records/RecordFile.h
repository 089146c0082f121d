#pragma once
// The record file, opened for appending. Each line goes out in one write(2)
// on a descriptor opened with O_APPEND, followed by fsync: tools that share
// the file never interleave, and a crash loses at most the line in progress.
// What cannot be written is kept and tried again; a line cut short never
// swallows the next one; a file removed or rotated meanwhile is made anew.
// A symbolic link at the path is refused, never written through.
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace records {

class RecordFile {
public:
    /// Opens `path` for appending, creating it. Anything but a regular file
    /// (a FIFO, a device, a directory) is refused without being opened, so
    /// that the open cannot block; a symbolic link at the path is never
    /// followed, here or when the path is opened again (Follow). Nothing and
    /// the reason ("Is a directory", "not a regular file", "a symbolic link,
    /// which is not followed") when it cannot be opened.
    static std::unique_ptr<RecordFile> Open(const std::string& path, std::string& reason);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    /// Writes the lines kept from before, then `line` (with its newline).
    /// False and the reason when one of them could not be written whole:
    /// it is kept, with every line after it, for the next call.
    bool Append(const std::string& line, std::string& reason);
    /// Tries the kept lines again; true when none is left.
    bool Retry(std::string& reason);
    /// The lines not written yet.
    const std::vector<std::string>& Kept() const { return kept_; }

    /// Told, with a sentence to show, when the path no longer named the
    /// file held (removed, or renamed by a log rotation) and the path was
    /// opened anew.
    std::function<void(const std::string& notice)> OnReopened;

    const std::string& Path() const { return path_; }

private:
    RecordFile(std::string path, int fd);
    // Makes sure the descriptor is the file the path names now.
    bool Follow(std::string& reason);
    bool WriteLine(const std::string& line, std::string& reason);

    std::string path_;
    int fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::vector<std::string> kept_;
};

}  // namespace records
