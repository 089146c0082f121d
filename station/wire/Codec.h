#pragma once
// The one format of both pipes between a port's process and the supervisor:
// one JSON object a line, {"event": KIND, ...} on the event pipe and
// {"control": KIND, ...} on the control pipe, each kind's fields as its
// struct has them (PortEvent.h, ControlMessage.h). Both ends are this code, so a
// field that is missing, of another type or not known is an error, named
// with its path ("gauge.bytes: not a whole number"), never passed on.
#include <optional>
#include <string>
#include <string_view>

#include "station/wire/ControlMessage.h"
#include "station/wire/PortEvent.h"

namespace station::wire {

/// The version of this format. A port's process and its supervisor of
/// another version do not talk: the first event (Hello) and the first
/// message (Start) name it.
inline constexpr int kVersion = 2;

/// Where a port's process finds its pipes: it writes its events on one and
/// reads its supervisor's messages on the other.
inline constexpr int kEventFd = 3;
inline constexpr int kControlFd = 4;
/// And the station's image, read once at its start (station/SealedImage.h).
inline constexpr int kImageFd = 5;

/// A line decoded: the value, or why there is none.
template <class T>
struct Decoded {
    std::optional<T> value;
    std::string problem;
};

/// One line, with its newline, written in one piece.
std::string Encode(const PortEvent& event);
std::string Encode(const ControlMessage& message);

/// A line as Encode writes it (with or without its newline).
Decoded<PortEvent> DecodeEvent(std::string_view line);
Decoded<ControlMessage> DecodeControl(std::string_view line);

/// The kind's name as the line gives it: "state", "gauge", "start" ...
const char* KindOf(const PortEvent& event);
const char* KindOf(const ControlMessage& message);

}  // namespace station::wire
