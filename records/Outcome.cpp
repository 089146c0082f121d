/*
 * Counts how downloads ended and derives one exit code from the counts, checking the gravest
 * causes first; WorseExit joins the codes of several processes by rank.
 */
#include "records/Outcome.h"

namespace records {
namespace {

int Rank(int code) {
    // Signal 2 gives 130 and ranks highest; 128 alone names no signal and ranks with the error
    // box.
    if (code > kExitSignal) return 4;
    if (code == kExitOk) return 0;
    if (code == kExitFailed) return 1;
    if (code == kExitUsage) return 2;
    return 3;  // an error box, or a process that could not run at all
}

}  // namespace

// On equal rank the first stays: of 130 and 143, a is returned.
int WorseExit(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

void Outcome::DownloadEnded(sequence::Result result) {
    switch (result) {
        case sequence::Result::Complete: ++complete_; break;
        case sequence::Result::Failed: ++failed_; break;
        case sequence::Result::Error: ++errors_; break;
        case sequence::Result::Interrupted: ++interrupted_; break;
    }
}

int Outcome::ExitCode() const {
    if (recordLost_ || runErrors_ > 0) return kExitErrorBox;
    switch (kind_) {
        case Kind::Downloads:
            if (errors_ > 0) return kExitErrorBox;
            // Interrupted downloads are not complete: 2 complete of 3 wanted gives kExitFailed.
            if (failed_ > 0 || loadFailed_ || complete_ < wanted_) return kExitFailed;
            return kExitOk;
        case Kind::Station:
            return failed_ + errors_ > 0 || loadFailed_ ? kExitFailed : kExitOk;
    }
    return kExitErrorBox;
}

int Outcome::ExitCodeAfterSignal(int signal, bool inFlight) const {
    if (kind_ == Kind::Station && !inFlight) return ExitCode();
    return kExitSignal + signal;
}

}  // namespace records
