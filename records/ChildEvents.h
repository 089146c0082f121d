#pragma once
// What a port's process tells the station supervisor: one JSON object per
// line on a pipe of its own, apart from its human-readable output. Both
// ends live here so that the format is written down once.
#include <map>
#include <optional>
#include <string>

namespace records {

/// The port's state as the station shows it.
namespace state {
inline constexpr const char* kWaiting = "waiting for a reader";
inline constexpr const char* kProbing = "probing";
inline constexpr const char* kBootLoader = "boot loader";
inline constexpr const char* kErasing = "erasing";
inline constexpr const char* kBlankCheck = "blank check";
inline constexpr const char* kProgramming = "programming";
inline constexpr const char* kVerifying = "verifying";
inline constexpr const char* kComplete = "complete";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kError = "error";
}  // namespace state

/// A JSON string of bytes, one code point per byte (ASCII on the wire).
std::string JsonQuoted(const std::string& bytes);

/// The state of a download step as RunWatch names it ("erase" ...), or null.
const char* StateOfStep(const char* step);

/// One event: {"event": kind, field: value ...}. Values are kept as their
/// text (strings unescaped, numbers and booleans as written).
struct ChildEvent {
    std::string kind;  // "state", "gauge", "status", "error", "result", "device"
    std::map<std::string, std::string> fields;
    std::string Field(const std::string& name) const;
    double Number(const std::string& name) const;  // 0 when absent
};

/// Parses one line; nothing when it is not an event.
std::optional<ChildEvent> ParseChildEvent(const std::string& line);

/// The writing end. Without a descriptor (-1) every call does nothing. Each
/// event goes out in one write(2), so a reader never sees half an event; a
/// supervisor that went away costs the port nothing (EPIPE is ignored).
class ChildEvents {
public:
    explicit ChildEvents(int fd) : fd_(fd) {}
    bool Active() const { return fd_ >= 0; }

    /// A state change; the same state again is not sent.
    void State(const std::string& state);
    void Device(const std::string& path);
    void Gauge(int bytes, int max, double rate, double secondsLeft);
    void Status(const std::string& text, bool red);
    void Error(const std::string& text);
    /// A download ended: "complete", "failed", "error" or "interrupted".
    void Result(const std::string& result, int run, double seconds);

private:
    void Send(const std::string& kind, const std::string& body);
    int fd_;
    std::string state_;
};

}  // namespace records
