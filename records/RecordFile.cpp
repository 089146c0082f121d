#include "records/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace records {
namespace {

constexpr const char* kLink = "a symbolic link, which is not followed";

// A FIFO opened for writing blocks until a reader comes, for ever; a device
// may do anything. Only a regular file, or none yet, is opened, and the open
// itself does not block (O_NONBLOCK) should the path change in between.
// Nor is a symbolic link at the path followed (O_NOFOLLOW, also when one is
// put there between the look and the open): whoever may write the record's
// folder would otherwise have a station run as root append to any file.
int OpenAppending(const std::string& path, struct stat& info, std::string& reason) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        reason = S_ISLNK(before.st_mode)  ? kLink
                 : S_ISDIR(before.st_mode) ? std::strerror(EISDIR)
                                           : "not a regular file";
        return -1;
    }
    // Read as well, to see whether the file ends in a newline (WriteLine);
    // a file this user may only write is still written.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
    if (fd < 0) {
        const int error = errno;
        reason = error == ELOOP && ::lstat(path.c_str(), &before) == 0 && S_ISLNK(before.st_mode) ? kLink
                                                                                                : std::strerror(error);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& reason) {
    struct stat info {};
    const int fd = OpenAppending(path, info, reason);
    if (fd < 0) return nullptr;
    std::unique_ptr<RecordFile> file(new RecordFile(path, fd));
    file->device_ = info.st_dev;
    file->inode_ = info.st_ino;
    return file;
}

RecordFile::RecordFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

RecordFile::~RecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RecordFile::Follow(std::string& reason) {
    // lstat: a link put at the path, even to the file held, is no longer
    // the file the path names; opening the path again refuses it.
    struct stat now {};
    if (fd_ >= 0 && ::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) return true;
    struct stat info {};
    const int fd = OpenAppending(path_, info, reason);
    if (fd < 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    if (OnReopened) OnReopened("the record file " + path_ + " was removed or replaced: records go to a new " + path_);
    return true;
}

// A line before it that was cut short (a full disk) left the file without
// its last newline: this line then starts on a line of its own, in the same
// write, so that neither swallows the other.
bool RecordFile::WriteLine(const std::string& line, std::string& reason) {
    std::string out;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (::pread(fd_, &last, 1, info.st_size - 1) == 1 && last != '\n') out.push_back('\n');
    }
    out += line;
    ssize_t n = 0;
    do {
        n = ::write(fd_, out.data(), out.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) {
        reason = n < 0 ? std::strerror(errno) : "the line was cut short";
        return false;
    }
    if (::fsync(fd_) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool RecordFile::Retry(std::string& reason) {
    if (kept_.empty()) return true;
    if (!Follow(reason)) return false;
    std::size_t done = 0;
    for (; done < kept_.size(); ++done) {
        if (!WriteLine(kept_[done], reason)) break;
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(done));
    return kept_.empty();
}

bool RecordFile::Append(const std::string& line, std::string& reason) {
    kept_.push_back(line);
    return Retry(reason);
}

}  // namespace records
