#pragma once
// What each download did, as the download itself announces it (steps,
// blocks, the reader's checksum, its end), plus the bytes that crossed the
// line, counted at the port. The records, the console and the station's
// events are made from this; nothing is read from the bytes' content or
// from the status texts.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "records/RunRecord.h"
#include "sequence/DownloadObserver.h"

namespace headless {

class DownloadWatch : public sequence::DownloadObserver {
public:
    /// A download in flight: started and not ended yet.
    bool InFlight() const { return inFlight_; }
    /// Downloads started so far; the one in flight is number Run().
    int Run() const { return run_; }
    std::optional<sequence::Step> Step() const { return step_; }
    int Blocks() const { return blocks_; }
    int Resends() const { return resends_; }

    /// The port's trace hook: bytes written and received.
    void OnWrite(std::size_t count);
    void OnRead(std::size_t count);

    /// An error box is being shown: true when it is the download's own (it
    /// came while the download ran, or it is the box of the error the
    /// download just ended with), false when it ended no download.
    bool TakeErrorBox();

    /// Ends the download in flight as interrupted (a signal came).
    void Interrupt(const std::string& status);

    /// A step began.
    std::function<void(sequence::Step step)> OnStep;
    /// A download ended; `record` holds what the download did (result,
    /// status, step, verify, blocks, bytes, times, run); the caller adds
    /// what the port and the image are.
    std::function<void(const records::RunRecord& record)> OnEnd;

    void Started() override;
    void StepStarted(sequence::Step step) override;
    void BlockAccepted(int number, int resends) override;
    void BlockFailed(int number, int resends) override;
    void VerifyReplied(const std::string& reply, bool matches) override;
    void Ended(sequence::Result result, std::optional<sequence::Step> step, const std::string& status) override;

private:
    bool inFlight_ = false;
    int run_ = 0;
    std::chrono::system_clock::time_point start_;
    std::optional<sequence::Step> step_;
    int blocks_ = 0;
    int resends_ = 0;
    std::optional<bool> verified_;
    std::optional<std::string> readerChecksum_;
    std::int64_t sent_ = 0, received_ = 0;
    bool boxSeen_ = false;        // an error box came during this download
    bool boxOwed_ = false;        // it ended with an error whose box is still to come
};

}  // namespace headless
