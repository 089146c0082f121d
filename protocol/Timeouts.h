#pragma once
// Every time-out and pause of the tool, named for what it guards.
#include <chrono>

namespace protocol {

using std::chrono::milliseconds;

inline constexpr milliseconds kEraseTimeout{3000};
inline constexpr milliseconds kBlankCheckTimeout{3000};
inline constexpr milliseconds kChecksumTimeout{6000};
inline constexpr milliseconds kRevisionTimeout{1000};  // also how long the revision text is collected
inline constexpr milliseconds kNineTimeout{1000};      // likewise for the "9" answer
inline constexpr milliseconds kProgramTimeout{20000};  // the request, and each block with its resends

inline constexpr milliseconds kProbeTimeout{1000};        // each "m" of the line probe
inline constexpr int kProbeTries = 3;
inline constexpr milliseconds kBootLoaderTimeout{500};    // for ":" after the entry request
inline constexpr milliseconds kBootLoaderPause{1000};     // after ":" and the "m" that follows
inline constexpr milliseconds kCompletionPause{1000};     // after "L" and "m"
inline constexpr milliseconds kContinuePromptDelay{2000}; // from the port's close to "Continue?"

/// A duration as a timer's interval.
constexpr int IntervalOf(milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace protocol
