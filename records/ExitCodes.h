#pragma once
// The program's exit codes, the same for a plain download, a port's process
// and the station.
namespace records {

inline constexpr int kExitOk = 0;        // every download ended with "Download Complete"
inline constexpr int kExitFailed = 1;    // a step ended in a red status
inline constexpr int kExitUsage = 2;
inline constexpr int kExitErrorBox = 3;  // an error box ended it (port or file)
/// A signal n stopped it: kExitSignal + n.
inline constexpr int kExitSignal = 128;

}  // namespace records
