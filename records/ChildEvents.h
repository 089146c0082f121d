#pragma once
// What a port's process tells the station supervisor: one JSON object per
// line on a pipe of its own, apart from its human-readable output. This is
// the writing end; ChildEvent.h reads it.
//
// {"event":"state","state":"downloading","step":"erase"}   what the fixture does
// {"event":"state","state":"port-error","text":"...","hints":["..."]}  and why
// {"event":"device","device":"/dev/ttyUSB0"}               its device came
// {"event":"gauge","bytes":512,"max":3000,"rate":1890.000,"left":1.300,"blocks":2,"resends":0}
// {"event":"status","text":"OK","red":false}               the status line
// {"event":"error","text":"...","hints":["..."]}           an error box, with what to do
// {"event":"result","result":"failed","step":"program","status":"TimeOut","run":3,
//  "seconds":12.500,"blocks":4,"resends":1}                a download ended
// {"event":"records","kept":1,"reason":"No space left on device"}  records not written yet
// {"event":"record-lost","count":2}                         records printed to standard error
//
// Strings are bytes, one code point per byte: the supervisor gets back
// exactly the bytes the window showed.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/FixtureState.h"
#include "records/JsonWriter.h"
#include "sequence/DownloadObserver.h"

namespace records {

/// The writing end. Without a descriptor (-1) every call does nothing. Each
/// event goes out in one write(2), so a reader never sees half an event; a
/// supervisor that went away costs the port nothing (EPIPE is ignored).
class ChildEvents {
public:
    explicit ChildEvents(int fd) : fd_(fd) {}
    bool Active() const { return fd_ >= 0; }

    /// A state change, with the step while downloading, or the reason and
    /// what to do about it (a port error, a record error); the same again
    /// is not sent.
    void State(FixtureState state, std::optional<sequence::Step> step = std::nullopt, const std::string& text = {},
               const std::vector<std::string>& hints = {});
    void Device(const std::string& path);
    void Gauge(int bytes, int max, double rate, double secondsLeft, int blocks, int resends);
    void Status(const std::string& text, bool red);
    void Error(const std::string& text, const std::vector<std::string>& hints = {});
    /// A download ended.
    void Result(sequence::Result result, std::optional<sequence::Step> step, const std::string& status, int run,
                double seconds, int blocks, int resends);
    /// Records waiting to be written, `kept` of them (0: all written), and
    /// why; the same again is not sent.
    void Records(int kept, const std::string& reason);
    /// Records that could not be written at the end, `count` of them.
    void RecordLost(int count);

private:
    void Send(const char* kind, const JsonObject& fields);
    int fd_;
    std::optional<std::tuple<FixtureState, std::optional<sequence::Step>, std::string>> state_;
    int kept_ = 0;
};

}  // namespace records
