#pragma once
// What a port's process tells the station supervisor: one struct per kind of
// event, all of them in PortEvent. Codec.h writes and reads them, one JSON
// object a line on the process's event pipe; the supervisor and the station
// model take them with std::visit, so that a new kind does not compile until
// both handle it.
//
// Strings are bytes: the supervisor gets back exactly the bytes the window
// showed (a reader's reply included).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/RunRecord.h"
#include "sequence/Result.h"
#include "sequence/Step.h"
#include "station/wire/FixtureState.h"

namespace station::wire {

/// The first event of every port's process: the codec's version it speaks.
struct Hello {
    int version = 0;
    bool operator==(const Hello&) const = default;
};

/// What the fixture does now: the step while downloading; for a port error
/// or a record error, the reason (the system's text) and what to do about it,
/// and for a port error the plain sentence an operator reads first ("Held by
/// another program: /dev/ttyUSB0"); waiting, a note ("no device yet").
struct StateChanged {
    FixtureState state = FixtureState::Waiting;
    std::optional<sequence::Step> step;
    std::string text;
    std::vector<std::string> hints;
    std::string headline;
    bool operator==(const StateChanged&) const = default;
};

/// The port's device was found (the path it opens).
struct DeviceFound {
    std::string device;
    bool operator==(const DeviceFound&) const = default;
};

/// The transfer's gauge: `bytes` of `max` sent, at `rate` bytes a second with
/// `secondsLeft` to go; the blocks taken so far and their resends.
struct GaugeMoved {
    int bytes = 0, max = 0;
    double rate = 0, secondsLeft = 0;
    int blocks = 0, resends = 0;
    bool operator==(const GaugeMoved&) const = default;
};

/// A block the reader took, with the download's figures so far: what the
/// supervisor knows of a download cut short is exact to its last block.
struct BlockTaken {
    int blocks = 0, resends = 0;
    std::int64_t bytesSent = 0, bytesReceived = 0;
    bool operator==(const BlockTaken&) const = default;
};

/// The status line: its text and whether it is red.
struct StatusShown {
    std::string text;
    bool red = false;
    bool operator==(const StatusShown&) const = default;
};

/// An error box, with what to do about it.
struct ErrorShown {
    std::string text;
    std::vector<std::string> hints;
    bool operator==(const ErrorShown&) const = default;
};

/// A download ended: how, in which step (none when the port did not open),
/// the status it ended with, its number, its time and its blocks.
struct UnitEnded {
    sequence::Result result = sequence::Result::Complete;
    std::optional<sequence::Step> step;
    std::string status;
    std::string reason;  // what happened where the status says too little; "" for none
    int run = 0;
    double seconds = 0;
    int blocks = 0, resends = 0;
    bool operator==(const UnitEnded&) const = default;
};

/// A download's record, whole, right after its end: from here on it is the
/// supervisor's to write, keep and retry (the station's one writer of the
/// record file), so a port's process that dies afterwards has lost nothing.
struct RecordMade {
    records::RunRecord record;
    bool operator==(const RecordMade&) const = default;
};

using PortEvent = std::variant<Hello, StateChanged, DeviceFound, GaugeMoved, BlockTaken, StatusShown, ErrorShown,
                               UnitEnded, RecordMade>;

}  // namespace station::wire
