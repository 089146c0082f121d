#pragma once
// What a run came to. Every download's end as the download announced it,
// every error box that ended no download, a record lost and a signal go in;
// the process's exit code comes out, the same rule for a plain run, a port's
// process and the station supervisor.
#include "records/ExitCodes.h"
#include "sequence/Result.h"

namespace records {

/// The worse of two exit codes: a signal (128 + n) > 3 > 2 > 1 > 0.
int WorseExit(int a, int b);

class Outcome {
public:
    /// A plain run wants `wanted` downloads; a station runs units until it
    /// is stopped.
    enum class Kind { Downloads, Station };
    explicit Outcome(Kind kind, int wanted = 1) : kind_(kind), wanted_(wanted) {}

    /// A download ended. At a station an error is the unit's (it failed),
    /// not the station's.
    void DownloadEnded(sequence::Result result);
    /// An error that ended no download: an error box (the image, the port
    /// at "Load File"), an image refused, a record file that cannot be
    /// opened, a port's process that could not be started.
    void RunError() { ++runErrors_; }
    /// "Load File" left the status red.
    void LoadFailed() { loadFailed_ = true; }
    /// A record that could not be written, for good.
    void RecordLost() { recordLost_ = true; }

    /// The code to exit with now, between downloads.
    int ExitCode() const;
    /// The code to exit with after signal n: 128 + n when a download was in
    /// flight (or a plain run was stopped at all); a station stopped between
    /// its units ends with their code.
    int ExitCodeAfterSignal(int signal, bool inFlight) const;

    /// Nothing has gone wrong so far.
    bool Clean() const { return runErrors_ == 0 && failed_ + errors_ == 0 && !loadFailed_ && !recordLost_; }

    int Complete() const { return complete_; }
    int Failed() const { return failed_; }
    int Errors() const { return errors_; }
    int Interrupted() const { return interrupted_; }
    /// Downloads that ended complete, failed or error (at a station: its units).
    int Units() const { return complete_ + failed_ + errors_; }
    bool RecordWasLost() const { return recordLost_; }

private:
    Kind kind_;
    int wanted_;
    int complete_ = 0, failed_ = 0, errors_ = 0, interrupted_ = 0;
    int runErrors_ = 0;
    bool loadFailed_ = false;
    bool recordLost_ = false;
};

}  // namespace records
