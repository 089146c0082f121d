#pragma once
// What the station's network service grants a client, in one place: how
// many connections, how long a silent one stays, how large a request or a
// line may be, how much may wait unsent, how often the gauge is told. The
// HTTP library of Qt 6.4 enforces none of these itself; the service does it
// around the library (ConnectionGuard, ControlPort, EventStream).
#include <chrono>
#include <cstddef>

namespace station::service {

using std::chrono::milliseconds;

/// Connections of every kind together (HTTP, WebSocket, control port); the
/// next one is turned away.
inline constexpr int kMostConnections = 32;
/// A connection that has not finished a request or a line in this long (since
/// it opened or since its last one) is closed. A stream (a WebSocket, a
/// control connection after EVENTS) is no longer held to it.
inline constexpr milliseconds kIdleTimeout{10000};
/// A body, a request line, a header line, a control line: at most this.
inline constexpr std::size_t kMostLineBytes = 4096;
/// A whole request as it arrives (its request line, headers and body), at
/// most: what the library may have to hold for one connection.
inline constexpr std::size_t kMostRequestBytes = 12 * 1024;
/// What a connection's socket reads ahead of the library, at most (more
/// than kMostRequestBytes, so that a request over it is seen).
inline constexpr std::size_t kReadBuffer = 16 * 1024;
/// Answers and events waiting to go to a client that does not read: over
/// this, the connection is closed.
inline constexpr std::size_t kMostUnsentBytes = 512 * 1024;
/// A turned-away or refused client has this long to take its answer.
inline constexpr milliseconds kFarewell{1000};
/// A fixture's gauge is told on the event stream at most this often.
inline constexpr milliseconds kGaugePace{500};
/// A gauge left due waits this much beyond its pace for the station's next
/// events, which take it along, before its own timer wakes the station.
inline constexpr milliseconds kGaugeSlack{150};
/// The event stream pings each WebSocket this often; one that has answered
/// nothing (not even a pong) within kIdleTimeout is closed.
inline constexpr milliseconds kPingInterval{3000};
/// The last units an answer lists, at most (newest first).
inline constexpr std::size_t kMostUnitsAnswered = 200;

}  // namespace station::service
