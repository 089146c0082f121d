#pragma once
// Every time-out and pause of the tool, named for what it guards, and the
// shortest wait that the timer scale (a test seam, toolkit::SetTimerScale)
// may make of each. A wait that an answer of the reader races keeps
// kAnswerRaceFloor: a loaded machine may be late by a few hundred
// milliseconds in firing the timer or in passing the answer on, and the
// answer must land on the side of the wait it was meant for. A wait that
// nothing races is scaled as far as the scale goes.
#include <chrono>

namespace protocol {

using std::chrono::milliseconds;

inline constexpr milliseconds kAnswerRaceFloor{300};

// The reader's "^" or "!" (or, for the checksum, its four characters) ends
// each of these time-outs; a test's reader answers a little before or after
// the scaled limit.
inline constexpr milliseconds kEraseTimeout{3000};
inline constexpr milliseconds kEraseTimeoutFloor = kAnswerRaceFloor;
inline constexpr milliseconds kBlankCheckTimeout{3000};
inline constexpr milliseconds kBlankCheckTimeoutFloor = kAnswerRaceFloor;
inline constexpr milliseconds kChecksumTimeout{6000};
inline constexpr milliseconds kChecksumTimeoutFloor = kAnswerRaceFloor;
// The revision text and the "9" answer are collected until these end: the
// text races the end of the collection.
inline constexpr milliseconds kRevisionTimeout{1000};  // also how long the revision text is collected
inline constexpr milliseconds kRevisionTimeoutFloor = kAnswerRaceFloor;
inline constexpr milliseconds kNineTimeout{1000};      // likewise for the "9" answer
inline constexpr milliseconds kNineTimeoutFloor = kAnswerRaceFloor;
// The request's "^" and each block's answer (with its resends) race it.
inline constexpr milliseconds kProgramTimeout{20000};  // the request, and each block with its resends
inline constexpr milliseconds kProgramTimeoutFloor = kAnswerRaceFloor;

inline constexpr milliseconds kProbeTimeout{1000};        // each "m" of the line probe
inline constexpr milliseconds kProbeTimeoutFloor = kAnswerRaceFloor;  // its "^" races it
inline constexpr int kProbeTries = 3;
inline constexpr milliseconds kBootLoaderTimeout{500};    // for ":" after the entry request
inline constexpr milliseconds kBootLoaderTimeoutFloor = kAnswerRaceFloor;  // ":" races it
inline constexpr milliseconds kBootLoaderPause{1000};     // after ":" and the "m" that follows
// The "^" to that "m" races the pause (the pace handler takes it or not).
inline constexpr milliseconds kBootLoaderPauseFloor = kAnswerRaceFloor;
inline constexpr milliseconds kCompletionPause{1000};     // after "L" and "m"
// The "^" to that "m" races the pause and the port's close after it.
inline constexpr milliseconds kCompletionPauseFloor = kAnswerRaceFloor;
inline constexpr milliseconds kContinuePromptDelay{2000}; // from the port's close to "Continue?"
// The port is closed before it starts and nothing comes or goes while it
// runs; the prompt only comes later or sooner.
inline constexpr milliseconds kContinuePromptDelayFloor{0};

// A station's fixture. Its probes race nothing but the reader's "^" to an
// "m", which at 19200 baud is back within a millisecond: they are shorter
// than kAnswerRaceFloor and so never scaled (their floors are themselves).
// An empty fixture is probed this often; a unit's first "^" starts it, so a
// unit put in waits at most this long (and one "m" of the download's own).
inline constexpr milliseconds kUnitProbeInterval{150};
inline constexpr milliseconds kUnitProbeIntervalFloor = kUnitProbeInterval;
// A unit to be taken out is probed this often. It has left when no "m" has
// been answered for kLeftAfterSilence, kLeftAfterMisses of them at least: a
// swap of 0.7 s or more is seen, one missed answer (noise, a late "^") is
// not taken for a swap. Its device gone, it has left at once.
inline constexpr milliseconds kLeaveProbeInterval{100};
inline constexpr milliseconds kLeaveProbeIntervalFloor = kLeaveProbeInterval;
inline constexpr milliseconds kLeftAfterSilence{500};
inline constexpr int kLeftAfterMisses = 3;
// A fixture without its device (an adapter that travels with the unit) is
// looked at this often: the unit's device is used as soon as it is there.
inline constexpr milliseconds kDeviceLookInterval{100};
inline constexpr milliseconds kDeviceLookIntervalFloor = kDeviceLookInterval;
// A port that does not open (busy, locked, not permitted) is tried again this
// often; nothing races it.
inline constexpr milliseconds kPortRetryInterval{1000};
inline constexpr milliseconds kPortRetryIntervalFloor{100};

/// A duration as a timer's interval.
constexpr int IntervalOf(milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace protocol
