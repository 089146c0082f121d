#pragma once
// What each download did, as the download itself announces it (steps,
// blocks, the reader's checksum, its end), plus the bytes that crossed the
// line, counted at the port. It stands between the form and a front end:
// each announcement is kept and then handed on, so that the front end, when
// it hears a download end, finds its whole account in Record(). Nothing is
// read from the bytes' content, from the status texts or from a widget.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "records/RunRecord.h"
#include "sequence/DownloadObserver.h"

namespace headless {

class DownloadWatch : public sequence::DownloadObserver {
public:
    /// Hands every announcement on to `next` once it is kept; the first
    /// download is number `runsBefore` + 1.
    explicit DownloadWatch(sequence::DownloadObserver& next, int runsBefore = 0) : next_(next), run_(runsBefore) {}

    /// A download in flight: started and not ended yet.
    bool InFlight() const { return inFlight_; }
    /// Downloads started so far; the one in flight is number Run().
    int Run() const { return run_; }
    std::optional<sequence::Step> Step() const { return step_; }
    int Blocks() const { return blocks_; }
    int Resends() const { return resends_; }
    /// Bytes written to the reader and read from it in the download so far.
    std::int64_t BytesSent() const { return sent_; }
    std::int64_t BytesReceived() const { return received_; }
    /// The account of the download that ended last: result, status, step,
    /// verify, revision, blocks, bytes, times, run; what the port and the image are is
    /// for the front end to add.
    const records::RunRecord& Record() const { return record_; }

    /// The port's trace hook: bytes written and received.
    void OnWrite(std::size_t count);
    void OnRead(std::size_t count);

    /// An error box is being shown: true when it is the download's own (it
    /// came while the download ran, or it is the box of the error the
    /// download just ended with), false when it ended no download.
    bool TakeErrorBox();

    /// Ends the download in flight as interrupted (a signal came).
    void Interrupt(const std::string& status);

    void StatusShown(const std::string& text, bool red) override;
    void Started() override;
    void StepStarted(sequence::Step step) override;
    void BlockAccepted(const sequence::BlockTaken& block) override;
    void BlockFailed(const sequence::BlockFault& block) override;
    void VerifyReplied(const std::string& reply, bool matches) override;
    void RevisionReplied(const std::string& reply) override;
    void Ended(sequence::Result result, std::optional<sequence::Step> step, const std::string& status) override;

private:
    sequence::DownloadObserver& next_;
    bool inFlight_ = false;
    int run_ = 0;
    std::chrono::system_clock::time_point start_;
    std::optional<sequence::Step> step_;
    int blocks_ = 0;
    int resends_ = 0;
    std::optional<bool> verified_;
    std::optional<std::string> readerChecksum_;
    std::optional<std::string> readerRevision_;
    std::optional<std::string> reason_;  // what happened, where the status says too little
    std::int64_t sent_ = 0, received_ = 0;
    bool boxSeen_ = false;        // an error box came during this download
    bool boxOwed_ = false;        // it ended with an error whose box is still to come
    records::RunRecord record_;
};

}  // namespace headless
