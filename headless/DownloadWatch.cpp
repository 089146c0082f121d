#include "headless/DownloadWatch.h"

namespace headless {

using sequence::Result;

void DownloadWatch::Started() {
    inFlight_ = true;
    ++run_;
    start_ = std::chrono::system_clock::now();
    step_.reset();
    blocks_ = resends_ = 0;
    verified_.reset();
    readerChecksum_.reset();
    sent_ = received_ = 0;
    boxSeen_ = boxOwed_ = false;
}

void DownloadWatch::StepStarted(sequence::Step step) {
    step_ = step;
    // The verify step runs: until the reader's checksum matches, the
    // download is not verified.
    if (step == sequence::Step::Verify) verified_ = false;
    if (OnStep) OnStep(step);
}

void DownloadWatch::BlockAccepted(int number, int resends) {
    blocks_ = number;
    resends_ += resends;
}

void DownloadWatch::BlockFailed(int /*number*/, int resends) { resends_ += resends; }

void DownloadWatch::VerifyReplied(const std::string& reply, bool matches) {
    readerChecksum_ = reply;
    verified_ = matches;
}

void DownloadWatch::OnWrite(std::size_t count) {
    if (inFlight_) sent_ += static_cast<std::int64_t>(count);
}

void DownloadWatch::OnRead(std::size_t count) {
    if (inFlight_) received_ += static_cast<std::int64_t>(count);
}

bool DownloadWatch::TakeErrorBox() {
    if (inFlight_) {
        boxSeen_ = true;
        return true;
    }
    if (boxOwed_) {
        boxOwed_ = false;
        return true;
    }
    return false;
}

void DownloadWatch::Interrupt(const std::string& status) {
    if (inFlight_) Ended(Result::Interrupted, step_, status);
}

void DownloadWatch::Ended(Result result, std::optional<sequence::Step> step, const std::string& status) {
    if (!inFlight_) return;
    inFlight_ = false;
    // The port that did not open, or an error that the handler leaves to
    // the error box: the box comes after the end.
    boxOwed_ = result == Result::Error && !boxSeen_;
    records::RunRecord r;
    r.start = start_;
    r.end = std::chrono::system_clock::now();
    r.result = result;
    r.status = status;
    if (result != Result::Complete) r.failedStep = step;
    r.verified = verified_;
    r.readerChecksum = readerChecksum_;
    r.blocks = blocks_;
    r.resends = resends_;
    r.bytesSent = sent_;
    r.bytesReceived = received_;
    r.run = run_;
    if (OnEnd) OnEnd(r);
}

}  // namespace headless
