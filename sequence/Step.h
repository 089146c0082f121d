#pragma once
// The steps of "Auto Run", as a download announces them.

namespace sequence {

/// The steps of "Auto Run", in the order they run.
enum class Step { Probe, BootLoader, Erase, BlankCheck, Program, Verify, Completion };

}  // namespace sequence
