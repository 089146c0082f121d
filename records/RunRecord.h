#pragma once
// One download as a bench keeps it: a JSON object on one line (JSON Lines),
// appended to a record file that several tools may share.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace records {

/// The USB adapter behind the device, as the system names it.
struct Adapter {
    std::string vid, pid, serial, product;
};

struct RunRecord {
    std::chrono::system_clock::time_point start, end;
    std::string port;    // as given
    std::string device;  // the path opened
    std::optional<Adapter> adapter;
    std::string image;  // absolute path
    std::int64_t size = 0;
    std::string checksum;  // four hex digits
    std::string sha256;
    std::string result;  // "complete", "failed", "error", "interrupted"
    std::string status;  // bytes as the window showed them
    std::optional<std::string> failedStep;  // "probe", "boot-loader", "erase", "blank-check", "program", "verify"
    std::optional<bool> verified;
    std::optional<std::string> readerChecksum;  // bytes from the reader
    std::int64_t blocks = 0;
    std::int64_t resends = 0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    int run = 1;
    std::string tool;
    std::string host;
};

/// The record as one line of JSON, with its newline. Bytes from the reader
/// are written one code point per byte (control bytes as \u00XX); paths as
/// UTF-8 where they are valid UTF-8, otherwise the same way.
std::string ToJsonLine(const RunRecord& record);

/// "2026-12-16T17:30:00.123Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

/// The record file, opened for appending. Each line goes out in one write(2)
/// on a descriptor opened with O_APPEND, followed by fsync: tools that share
/// the file never interleave, and a crash loses at most the line in progress.
class RecordFile {
public:
    /// Nothing and the reason ("Is a directory") when it cannot be opened.
    static std::unique_ptr<RecordFile> Open(const std::string& path, std::string& reason);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    /// False and the reason when the line could not be written whole.
    bool Append(const std::string& line, std::string& reason);

private:
    explicit RecordFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace records
