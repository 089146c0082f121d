#pragma once
// How a download ended, as it announces it.

namespace sequence {

/// How a download ended. Interrupted is never announced by the download
/// itself: a signal ends the program where it stands, and whoever handles
/// the signal ends the download's record with it.
enum class Result { Complete, Failed, Error, Interrupted };

}  // namespace sequence
