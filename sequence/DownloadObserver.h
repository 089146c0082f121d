#pragma once
// How a download announces what it does: the steps it starts, the blocks the
// reader takes and how far the transfer has come with each, the reader's
// checksum, how it ends, and every text the status panel shows meanwhile.
// The front ends that keep records or run a station learn what a download
// did only from here, never from a widget; the window sets no observer.
// Every method is pure: a front end that forgets one does not compile.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/LineSession.h"
#include "sequence/Result.h"
#include "sequence/Step.h"

namespace sequence {

/// A block the reader took with "^", and the transfer with it.
struct BlockTaken {
    int number = 0;          // from 1
    int resends = 0;         // requests to send it again before the "^"
    std::int64_t bytes = 0;  // image bytes the reader has taken, this block's included
    std::int64_t total = 0;  // the image's size
    int percent = 0;         // what the window's gauge shows now

    bool operator==(const BlockTaken&) const = default;
};

/// A block that ended without "^": its time ran out, the reader refused it
/// (answered "!" alone), or it flooded the line.
struct BlockFault {
    int number = 0;   // from 1
    int blocks = 0;   // the image's blocks
    int resends = 0;  // requests to send it again before its end
    bool refused = false;
    bool flooded = false;

    bool operator==(const BlockFault&) const = default;
};

/// StatusShown (from the status door) hears every new status text, during a
/// download and outside one ("Load File").
class DownloadObserver : public protocol::StatusListener {
public:
    /// "Auto Run" begins, before the port is opened.
    virtual void Started() = 0;
    /// A step begins.
    virtual void StepStarted(Step step) = 0;
    /// The reader took a block; the gauge has moved with it.
    virtual void BlockAccepted(const BlockTaken& block) = 0;
    /// A block ended without "^".
    virtual void BlockFailed(const BlockFault& block) = 0;
    /// The verify step's four characters from the reader, and whether they
    /// are the image's checksum.
    virtual void VerifyReplied(const std::string& reply, bool matches) = 0;
    /// The revision query's answer as it came in its second ("" when nothing
    /// came), when the download asks the reader for it.
    virtual void RevisionReplied(const std::string& reply) = 0;
    /// The download is over. Complete comes after the port has closed;
    /// Failed with the red text that ended the step; Error with the error
    /// box's text. `step` is the last step started, none when the port did
    /// not open.
    virtual void Ended(Result result, std::optional<Step> step, const std::string& status) = 0;
};

}  // namespace sequence
