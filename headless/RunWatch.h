#pragma once
// What one download did, gathered from what the headless front end sees:
// the bytes on the line, the status changes, the gauge and the error boxes.
#include <optional>
#include <span>
#include <string>

#include "records/RunRecord.h"

namespace headless {

class RunWatch {
public:
    /// A new download starts (an "Auto Run"), numbered `run`.
    void Start(int run);
    bool Running() const { return running_; }
    /// The step the download is in ("erase" ...), or null before the first.
    const char* CurrentStep() const { return StepName(step_); }

    void OnWrite(std::span<const std::uint8_t> bytes);
    void OnRead(std::span<const std::uint8_t> bytes);
    /// A status change, after its colour was set.
    void OnStatus(const std::string& text, bool red);
    void OnGauge(int progress, int max);
    void OnErrorBox(const std::string& text);

    /// The download ended. `result` is "complete", "failed", "error" or
    /// "interrupted"; the record's own fields (image, port ...) are filled
    /// in from `base`.
    records::RunRecord Finish(const std::string& result, const records::RunRecord& base);

private:
    enum class Step { None, Probe, BootLoader, Erase, BlankCheck, Program, Verify, Completion };
    static const char* StepName(Step step);

    bool running_ = false;
    int run_ = 0;
    std::chrono::system_clock::time_point start_;
    std::chrono::system_clock::time_point last_;  // the last byte on the line
    Step step_ = Step::None;
    std::string redText_;    // the last red text of a step
    std::string errorText_;  // the error box's text
    bool complete_ = false;
    bool programmed_ = false;  // the final block was accepted
    std::string verifyReply_;
    bool verifyRan_ = false;
    int bestProgress_ = 0;
    int max_ = 0;
    std::int64_t resends_ = 0, sent_ = 0, received_ = 0;
};

}  // namespace headless
