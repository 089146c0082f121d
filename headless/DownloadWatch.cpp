#include "headless/DownloadWatch.h"

namespace headless {

using sequence::Result;

void DownloadWatch::StatusShown(const std::string& text, bool red) { next_.StatusShown(text, red); }

void DownloadWatch::Started() {
    inFlight_ = true;
    ++run_;
    start_ = std::chrono::system_clock::now();
    step_.reset();
    blocks_ = resends_ = 0;
    verified_.reset();
    readerChecksum_.reset();
    readerRevision_.reset();
    reason_.reset();
    sent_ = received_ = 0;
    boxSeen_ = boxOwed_ = false;
    next_.Started();
}

void DownloadWatch::StepStarted(sequence::Step step) {
    step_ = step;
    // The verify step runs: until the reader's checksum matches, the
    // download is not verified.
    if (step == sequence::Step::Verify) verified_ = false;
    next_.StepStarted(step);
}

void DownloadWatch::BlockAccepted(const sequence::BlockTaken& block) {
    blocks_ = block.number;
    resends_ += block.resends;
    next_.BlockAccepted(block);
}

// A block the reader refused (or flooded) ends with the status "ERROR" (or
// the transfer's failure text), which says nothing of the block: the record
// and the station say which block of how many, and what happened. One that
// timed out says "TimeOut", which is what happened.
void DownloadWatch::BlockFailed(const sequence::BlockFault& block) {
    resends_ += block.resends;
    const std::string which = "block " + std::to_string(block.number) + " of " + std::to_string(block.blocks);
    if (block.refused) reason_ = which + " refused by the reader";
    if (block.flooded) reason_ = which + ": the reader flooded the line";
    next_.BlockFailed(block);
}

void DownloadWatch::VerifyReplied(const std::string& reply, bool matches) {
    readerChecksum_ = reply;
    verified_ = matches;
    next_.VerifyReplied(reply, matches);
}

void DownloadWatch::RevisionReplied(const std::string& reply) {
    readerRevision_ = reply;
    next_.RevisionReplied(reply);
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
    r.recordId = records::NewRecordId();
    r.start = start_;
    r.end = std::chrono::system_clock::now();
    r.result = result;
    r.status = status;
    if (result != Result::Complete) r.failedStep = step;
    r.verified = verified_;
    r.readerChecksum = readerChecksum_;
    r.readerRevision = readerRevision_;
    if (result != Result::Complete) r.reason = reason_;
    r.blocks = blocks_;
    r.resends = resends_;
    r.bytesSent = sent_;
    r.bytesReceived = received_;
    r.run = run_;
    record_ = r;
    next_.Ended(result, step, status);
}

}  // namespace headless
