#pragma once
// The station's spool for the database: every line the supervisor wrote to
// the record file is appended here too (one O_APPEND write, then fsync, as
// the record file's), and taken off only once the database committed it.
//
// `<record>.spool.jsonl` holds the lines; `<record>.spool.done` the byte
// offset in it up to which the database committed, written whole through a
// temporary file, synced and renamed. The rule that keeps it safe at every
// crash: the marker may lag behind the database, never lead it, and every
// insert is idempotent by record_id, so a line sent twice is a row once.
// - killed before a line is in the spool: the record file has it, the
//   database does not (the window is the one between two fsyncs);
// - killed after it is in the spool, before or after its commit, or while
//   the marker is written: it is sent again at the next start;
// - everything committed: the marker goes back to 0 first, then the spool
//   is emptied, so a crash between them only sends all of it again;
// - a line cut short at the spool's end (a power cut mid-write) is left
//   out, and the next line starts on a line of its own.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace records::database {

class Spool {
public:
    /// Opens (creating) the spool beside the record file `record`, and
    /// takes what it holds beyond the marker as waiting, in order, then the
    /// record file's lines after the last one spooled. None and the reason
    /// when it cannot be opened or read.
    static std::unique_ptr<Spool> Open(const std::string& record, std::string& reason);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    /// Appends `line` (with or without its newline) and syncs it. False
    /// with the reason; the line is waiting all the same (in memory).
    bool Append(const std::string& line, std::string& reason);
    /// The lines the database has not committed, oldest first (without
    /// their newlines).
    const std::deque<std::string>& Waiting() const { return waiting_; }
    /// The first `count` waiting lines are committed: the marker moves past
    /// them (and the spool is emptied once none waits). False with the
    /// reason when the marker could not be written: they are taken off all
    /// the same, and sent again after a restart.
    bool Committed(std::size_t count, std::string& reason);

    const std::string& Path() const { return path_; }
    const std::string& MarkerPath() const { return marker_; }
    /// The lines Open found in the record file after the last one spooled.
    std::size_t CaughtUp() const { return caughtUp_; }

private:
    Spool(std::string path, std::string marker, int fd);
    bool WriteMarker(off_t offset, std::string& reason);
    void CatchUp(const std::string& record);

    std::string path_, marker_;
    int fd_;
    std::deque<std::string> waiting_;
    std::deque<off_t> ends_;  // each waiting line's end in the file (-1: not in the file)
    off_t committed_ = 0;
    off_t size_ = 0;
    std::string lastId_;  // the record_id of the last line spooled
    std::size_t caughtUp_ = 0;
};

/// The record_id of a record line ("" without one).
std::string RecordIdOf(const std::string& line);

}  // namespace records::database
