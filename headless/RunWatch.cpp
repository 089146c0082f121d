/*
 * Works out from the outside how a download went. The frames written set the current step, and
 * that step decides how received bytes and an "OK" status are read. Start() must come first:
 * before it, and again after Finish(), the On... calls change nothing. Finish() folds what was
 * gathered into a copy of the base record.
 */
#include "headless/RunWatch.h"

#include <algorithm>

#include "protocol/Frames.h"
#include "sequence/AutoDownload.h"

namespace headless {
namespace {

// `length` must not exceed N, because the frame is read that far without a check.
template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& frame, std::size_t length) {
    return bytes.size() >= length && std::equal(frame.begin(), frame.begin() + static_cast<long>(length), bytes.begin());
}

}  // namespace

const char* RunWatch::StepName(Step step) {
    switch (step) {
        case Step::Probe: return "probe";
        case Step::BootLoader: return "boot-loader";
        case Step::Erase: return "erase";
        case Step::BlankCheck: return "blank-check";
        case Step::Program: return "program";
        case Step::Verify: return "verify";
        default: return nullptr;
    }
}

// Assigning a fresh object clears everything left from the previous download, including any field
// added later with a default value.
void RunWatch::Start(int run) {
    *this = RunWatch{};
    running_ = true;
    run_ = run;
    start_ = std::chrono::system_clock::now();
}

// Each frame goes out in one write, so the first bytes of a write tell the
// step it belongs to.
void RunWatch::OnWrite(std::span<const std::uint8_t> bytes) {
    if (!running_) return;
    last_ = std::chrono::system_clock::now();
    sent_ += static_cast<std::int64_t>(bytes.size());
    if (bytes.empty()) return;
    // The probe byte counts only before any step is known, so the same byte later cannot set the
    // download back to Probe.
    if (bytes.size() == 1 && bytes[0] == protocol::kProbe && step_ == Step::None) step_ = Step::Probe;
    else if (StartsWith(bytes, protocol::kBootLoaderRequest, 6)) step_ = Step::BootLoader;
    else if (StartsWith(bytes, protocol::kEraseRequest, 6)) step_ = Step::Erase;
    else if (StartsWith(bytes, protocol::kBlankCheckRequest, 6)) step_ = Step::BlankCheck;
    else if (bytes.size() == 10 && bytes[0] == 0x09 && bytes[2] == 0x05 && bytes[3] == 'P') step_ = Step::Program;
    else if (StartsWith(bytes, protocol::kChecksumRequest, 6)) {
        step_ = Step::Verify;
        verifyRan_ = true;
        // Each checksum request starts a new reply, so bytes of an earlier answer are not mixed
        // in.
        verifyReply_.clear();
    } else if (bytes.size() == 1 && bytes[0] == protocol::kLeave) step_ = Step::Completion;
}

void RunWatch::OnRead(std::span<const std::uint8_t> bytes) {
    if (!running_) return;
    last_ = std::chrono::system_clock::now();
    received_ += static_cast<std::int64_t>(bytes.size());
    // Counted only while programming; in other steps a byte of the same value may be plain reply
    // data.
    if (step_ == Step::Program) resends_ += std::count(bytes.begin(), bytes.end(), protocol::kResend[0]);
    if (step_ == Step::Verify) verifyReply_.append(bytes.begin(), bytes.end());
}

void RunWatch::OnStatus(const std::string& text, bool red) {
    if (!running_) return;
    if (!red && text == sequence::kComplete) complete_ = true;
    if (!red && step_ == Step::Program && text == "OK") programmed_ = true;
    // kFailB is passed over so that it does not replace a red text that came before it.
    if (red && text != sequence::kFailB) redText_ = text;
}

void RunWatch::OnGauge(int progress, int max) {
    if (!running_) return;
    max_ = max;
    bestProgress_ = std::max(bestProgress_, progress);
}

void RunWatch::OnErrorBox(const std::string& text) {
    // The first box is kept; later ones do not overwrite it.
    if (running_ && errorText_.empty()) errorText_ = text;
}

records::RunRecord RunWatch::Finish(const std::string& result, const records::RunRecord& base) {
    records::RunRecord r = base;
    r.start = start_;
    // A complete download ends with its last byte, not with the prompt
    // that comes two seconds later.
    r.end = result == "complete" && last_ > start_ ? last_ : std::chrono::system_clock::now();
    r.result = result;
    r.run = run_;
    if (result == "complete") {
        r.status = sequence::kComplete;
    } else {
        // The error box's text goes before the last red status. Both can be empty, for instance
        // when an interrupt comes early.
        r.status = !errorText_.empty() ? errorText_ : redText_;
        // Completion has no step name, so a failure there leaves failedStep as `base` had it.
        if (const char* name = StepName(step_ == Step::Completion ? Step::None : step_)) r.failedStep = name;
    }
    if (verifyRan_) {
        r.verified = result == "complete";
        // A reply cut short or too long is not recorded as a checksum.
        if (verifyReply_.size() == 4) r.readerChecksum = verifyReply_;
    }
    // Between blocks the gauge stands at the number of the next byte to send.
    const int block = static_cast<int>(protocol::kBlockSize);
    // Were the block size 256, a finished image of 600 bytes would give (600 + 255) / 256 = 3,
    // counting the short last block. A gauge that stopped at 513 would give 512 / 256 = 2 blocks
    // accepted. The max() keeps a gauge that never moved at 0.
    r.blocks = programmed_ ? (max_ + block - 1) / block : std::max(0, bestProgress_ - 1) / block;
    r.resends = resends_;
    r.bytesSent = sent_;
    r.bytesReceived = received_;
    running_ = false;
    return r;
}

}  // namespace headless
