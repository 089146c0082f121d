#pragma once
// What the station supervisor tells a port's process: one struct per kind of
// message, all of them in ControlMessage, written and read by Codec.h on the
// process's control pipe. The first message is always Start: the codec's
// version and everything the process is to run with, so that no option of
// a port travels on its command line. A port's process keeps no records of
// its own: it hands each to the supervisor (wire::RecordMade).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace station::wire {

/// What a port's process runs: one port, the image, and how.
struct PortOptions {
    std::string port;                  // "COM5" or a device path, as the fixture names it
    std::string file;                  // the image's path as given, which its records name
    /// The image's bytes are on kImageFd, the station's own: each unit gets
    /// those, whatever the file holds by then.
    bool imageHandedOver = false;
    int repeat = 1;                    // downloads to run without a station
    int runsBefore = 0;                // downloads the port's processes before this one ran
    std::optional<std::string> trace;  // this port's wire trace ("-": its standard output)
    bool verify = true;
    /// Ask each unit's reader for its revision before application mode (its
    /// record's reader_revision).
    bool readRevision = false;
    std::optional<std::string> expectChecksum;  // four upper-case hex digits
    std::optional<std::string> expectSha256;    // 64 lower-case hex digits
    /// The record file, which only the supervisor writes: a port's process
    /// appends a record itself only when its supervisor is gone (killed),
    /// so that the download it ends then is not lost.
    std::optional<std::string> record;
    bool station = true;         // loop on units until told to finish
    /// A unit found waits (ready) until the supervisor says Go: its trigger
    /// is the supervisor's (a remote start), not the unit's first answer.
    bool waitForGo = false;
    bool unitInFixture = false;  // started again with a unit in the fixture: it is to be taken out first
    bool operator==(const PortOptions&) const = default;
};

/// The first message: the version the supervisor speaks, and the options.
struct Start {
    int version = 0;
    PortOptions options;
    bool operator==(const Start&) const = default;
};

/// No new unit after the one in flight, until Resume, with the reason the
/// fixture shows; `recordError`: the record file does not take the records
/// (every fixture is held, a record error).
struct Hold {
    std::string reason;
    bool recordError = false;
    bool operator==(const Hold&) const = default;
};

struct Resume {
    bool operator==(const Resume&) const = default;
};

/// The ready unit's download starts; `unit` is its identity for its
/// record ("" for none). With a serial: its bytes go into this unit's image
/// at `serialOffset` (the same bytes everywhere else), and its verify
/// compares against that image's checksum.
struct Go {
    std::string unit;
    std::optional<std::uint64_t> serial;
    std::string serialBytes;
    std::int64_t serialOffset = 0;
    bool operator==(const Go&) const = default;
};

/// End after the unit in flight, or at once between units.
struct Finish {
    bool operator==(const Finish&) const = default;
};

using ControlMessage = std::variant<Start, Hold, Resume, Go, Finish>;

}  // namespace station::wire
