#pragma once
// How a download announces what it does: the steps it starts, the blocks the
// reader takes, the reader's checksum and how it ends. The front ends that
// keep records or run a station learn what a download did only from here;
// the window sets no observer.
#include <optional>
#include <string>

namespace sequence {

/// The steps of "Auto Run", in the order they run.
enum class Step { Probe, BootLoader, Erase, BlankCheck, Program, Verify, Completion };

/// How a download ended. Interrupted is never announced by the download
/// itself: a signal ends the program where it stands, and whoever handles
/// the signal ends the download's record with it.
enum class Result { Complete, Failed, Error, Interrupted };

class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;

    /// "Auto Run" begins, before the port is opened.
    virtual void Started() {}
    /// A step begins.
    virtual void StepStarted(Step /*step*/) {}
    /// The reader took block `number` (from 1) with "^" after asking for it
    /// again `resends` times.
    virtual void BlockAccepted(int /*number*/, int /*resends*/) {}
    /// Block `number` ended without "^" (its time-out, or a flood), after
    /// `resends` requests to send it again.
    virtual void BlockFailed(int /*number*/, int /*resends*/) {}
    /// The verify step's four characters from the reader, and whether they
    /// are the image's checksum.
    virtual void VerifyReplied(const std::string& /*reply*/, bool /*matches*/) {}
    /// The download is over. Complete comes after the port has closed;
    /// Failed with the red text that ended the step; Error with the error
    /// box's text. `step` is the last step started, none when the port did
    /// not open.
    virtual void Ended(Result /*result*/, std::optional<Step> /*step*/, const std::string& /*status*/) {}
};

}  // namespace sequence
