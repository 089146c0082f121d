/*
 * Holds a queue of lines twice, in memory (waiting_, with each line's end offset in ends_) and in
 * a file opened for appending, plus a marker file telling how much of it is done. Open rebuilds
 * the queue from the file beyond the marker, cuts off a partial last line and lets CatchUp append
 * what the record file has after lastId_. Append adds to the back; Committed takes from the front
 * and moves the marker through WriteMarker. waiting_ and ends_ must grow and shrink together,
 * since Committed pops both.
 */
#include "records/database/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace records::database {

namespace {

std::string Errno() { return std::strerror(errno); }

bool ReadAll(int fd, std::string& text, std::string& reason) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = Errno();
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Goes on after a short write with the bytes left. A write of 0 bytes counts as a failure, or the
// loop could spin.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// How far back from its end the record file is searched for the last line
// spooled: the lines after it are the few a crash left unspooled.
constexpr off_t kCatchUpReach = 4 << 20;

}  // namespace

// Takes the last occurrence of the key, which must have no space after its colon, and reads up to
// the next quote: {"record_id":"a7"} gives a7. Escapes inside the id are not decoded.
std::string RecordIdOf(const std::string& line) {
    static const std::string kKey = "\"record_id\":\"";
    const auto at = line.rfind(kKey);
    if (at == std::string::npos) return "";
    const auto begin = at + kKey.size(), end = line.find('"', begin);
    return end == std::string::npos ? "" : line.substr(begin, end - begin);
}

std::unique_ptr<Spool> Spool::Open(const std::string& record, std::string& reason) {
    const std::string path = record + ".spool.jsonl", marker = record + ".spool.done";
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot open the database spool " + path + ": " + Errno();
        return nullptr;
    }
    std::unique_ptr<Spool> spool(new Spool(path, marker, fd));
    std::string text;
    if (!ReadAll(fd, text, reason)) {
        reason = "cannot read the database spool " + path + ": " + reason;
        return nullptr;
    }
    spool->size_ = static_cast<off_t>(text.size());
    // A missing marker leaves committed_ at 0, so the whole spool waits. The id on the marker's
    // second line matters when the spool is empty: it is then the only trace of where CatchUp
    // should start.
    if (FILE* f = std::fopen(marker.c_str(), "re")) {
        long long offset = 0;
        char id[64] = {};
        if (std::fscanf(f, "%lld", &offset) == 1 && offset >= 0) spool->committed_ = static_cast<off_t>(offset);
        if (std::fscanf(f, "%63s", id) == 1) spool->lastId_ = id;
        std::fclose(f);
    }
    // A marker beyond the spool cannot be (it never leads): trust the spool.
    if (spool->committed_ > spool->size_) spool->committed_ = 0;
    std::size_t at = static_cast<std::size_t>(spool->committed_);
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // cut short: counts for nothing
        if (end > at) {
            spool->waiting_.push_back(text.substr(at, end - at));
            // The end counts the newline: two lines of two characters each end at 3 and 6. A blank
            // line is not queued, but its byte still counts in the offsets after it.
            spool->ends_.push_back(static_cast<off_t>(end + 1));
        }
        at = end + 1;
    }
    // A line cut short is the spool's own (the record file has the whole
    // line): it goes, so that the next line neither joins it nor follows
    // it as a line of its own at the next start.
    const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (whole < text.size()) {
        if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
            reason = "cannot mend the database spool " + path + ": " + Errno();
            return nullptr;
        }
        spool->size_ = static_cast<off_t>(whole);
    }
    // The newest waiting line is at least as recent as the marker's id, so it replaces it before
    // CatchUp searches for it.
    if (!spool->waiting_.empty()) spool->lastId_ = RecordIdOf(spool->waiting_.back());
    spool->CatchUp(record);
    return spool;
}

// Without a line spooled before (a first start) nothing is taken: the
// database gets the station's records from now on, not the file's past. A
// last line not found near the file's end (a file rotated since) takes
// nothing either.
void Spool::CatchUp(const std::string& record) {
    if (lastId_.empty()) return;
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    std::string tail;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t from = st.st_size > kCatchUpReach ? st.st_size - kCatchUpReach : 0;
        tail.resize(static_cast<std::size_t>(st.st_size - from));
        const ssize_t n = ::pread(fd, tail.data(), tail.size(), from);
        tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    // The closing quote is part of the search, so that id 12 does not match a line with id 123.
    const auto at = tail.rfind("\"record_id\":\"" + lastId_ + "\"");
    if (at == std::string::npos) return;
    std::size_t line = tail.find('\n', at);
    std::vector<std::string> missed;
    while (line != std::string::npos && line + 1 < tail.size()) {
        const std::size_t end = tail.find('\n', line + 1);
        if (end == std::string::npos) break;  // cut short
        const std::string text = tail.substr(line + 1, end - line - 1);
        if (!RecordIdOf(text).empty()) missed.push_back(text);
        line = end;
    }
    // Append moves lastId_ on with each id. A failed write still leaves the line waiting in
    // memory, so its reason is dropped.
    for (const std::string& text : missed) {
        std::string ignored;
        Append(text, ignored);
        ++caughtUp_;
    }
}

Spool::Spool(std::string path, std::string marker, int fd)
    : path_(std::move(path)), marker_(std::move(marker)), fd_(fd) {}

Spool::~Spool() { ::close(fd_); }

bool Spool::Append(const std::string& line, std::string& reason) {
    std::string text = line;
    if (text.empty() || text.back() != '\n') text += '\n';
    waiting_.push_back(text.substr(0, text.size() - 1));
    if (const std::string id = RecordIdOf(waiting_.back()); !id.empty()) lastId_ = id;
    struct stat st {};
    if (!WriteAll(fd_, text) || ::fsync(fd_) != 0 || ::fstat(fd_, &st) != 0) {
        reason = "cannot write the database spool " + path_ + ": " + Errno();
        // The -1 keeps ends_ as long as waiting_ and tells Committed that this line has no offset
        // to move the marker to.
        ends_.push_back(-1);
        return false;
    }
    size_ = st.st_size;
    ends_.push_back(size_);
    return true;
}

bool Spool::Committed(std::size_t count, std::string& reason) {
    off_t end = committed_;
    for (std::size_t i = 0; i < count && !waiting_.empty(); ++i) {
        // A line at -1 leaves end where it was, so the marker lags. With ends of 120, -1 and 300
        // and a count of 2, it moves to 120.
        if (ends_.front() >= 0) end = ends_.front();
        waiting_.pop_front();
        ends_.pop_front();
    }
    if (waiting_.empty()) {
        // Marker first, then the spool: a crash between sends all again.
        if (!WriteMarker(0, reason)) return false;
        committed_ = 0;
        if (::ftruncate(fd_, 0) != 0 || ::fsync(fd_) != 0) {
            reason = "cannot empty the database spool " + path_ + ": " + Errno();
            return false;
        }
        size_ = 0;
        return true;
    }
    if (end == committed_) return true;
    if (!WriteMarker(end, reason)) return false;
    committed_ = end;
    return true;
}

bool Spool::WriteMarker(off_t offset, std::string& reason) {
    const std::string temporary = marker_ + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot write the database spool's marker " + marker_ + ": " + Errno();
        return false;
    }
    // lastId_ is the newest id spooled, not the newest committed: CatchUp must start after
    // everything the spool already took. The fsync comes before the rename, or a power cut could
    // leave the marker's name on unwritten content.
    const bool written =
        WriteAll(fd, std::to_string(static_cast<long long>(offset)) + "\n" + lastId_ + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), marker_.c_str()) != 0) {
        reason = "cannot write the database spool's marker " + marker_ + ": " + Errno();
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a power cut; a failure here is not
    // reported.
    const int folder = ::open(Folder(marker_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace records::database
