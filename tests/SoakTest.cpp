// A bench's day in a row: download after download with "Continue?" answered
// Yes, every timer scaled down. Every run must succeed, and the tool must
// neither keep descriptors nor grow.
#include "protocol/Timeouts.h"
#include "sequence/AutoDownload.h"
#include "tests/FaultFixture.h"
#include "toolkit/Timer.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDivisor = 40;
constexpr int kRuns = 200;
// Runs before the resident size is taken as the base: the first ones still
// fill caches and pools that a long day then reuses.
constexpr int kWarmUpRuns = 20;
constexpr std::size_t kMaxGrowth = 2 * 1024 * 1024;

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST_F(FaultFixture, TwoHundredDownloadsInARowAllSucceedAndLeaveNothingBehind) {
    testsupport::ScaledTimers scale(kDivisor);
    const Bytes image = testsupport::Pattern(3000, 31);
    Load(image);

    int prompts = 0;
    int completeAtPrompt = 0;
    std::size_t fdsAtStart = 0;
    std::size_t residentAfterWarmUp = 0;
    dialogs->OnMessageBox = [&](const toolkit::MessageBoxRequest& box) {
        if (box.caption != sequence::kContinueCaption) return toolkit::TModalResult::Ok;
        ++prompts;
        // The prompt comes only after "Download Complete", with the port closed.
        if (form->Panel3.Caption() == sequence::kComplete && !form->Comm1.Enabled() &&
            reader->Memory() == image)
            ++completeAtPrompt;
        if (prompts == kWarmUpRuns) residentAfterWarmUp = testsupport::ResidentBytes();
        reader->ClearRecords();  // the soak's memory is the tool's, not the reader's records
        return prompts < kRuns ? toolkit::TModalResult::Yes : toolkit::TModalResult::No;
    };
    fdsAtStart = testsupport::OpenFdCount();
    // A run waits out two pauses and the prompt's delay, as the scaled
    // timers wait them (the pauses a reader's answer races no less than
    // 300 ms, the delay nothing races its scaled length); the transfer itself
    // takes milliseconds.
    const auto fixedWaits = 2 * toolkit::ScaledInterval(protocol::kCompletionPause) +
                            toolkit::ScaledInterval(protocol::kContinuePromptDelay, protocol::kContinuePromptDelayFloor);
    form->Button1.Click();
    ASSERT_TRUE(testsupport::RunUntil([&] { return prompts == kRuns; }, kRuns * (fixedWaits + 1s)))
        << prompts << " prompts";
    testsupport::RunFor(50ms);

    EXPECT_EQ(completeAtPrompt, kRuns);
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(form->Comm1.Enabled());
    EXPECT_EQ(testsupport::OpenFdCount(), fdsAtStart) << "descriptors were left open";
    EXPECT_EQ(dialogs->Boxes().size(), static_cast<std::size_t>(kRuns)) << "an error box came";
    // The address sanitizer's quarantine keeps freed memory by design (its
    // leak checker watches that build instead).
    if (UnderAddressSanitizer()) return;
    const std::size_t resident = testsupport::ResidentBytes();
    EXPECT_LE(resident, residentAfterWarmUp + kMaxGrowth)
        << "resident memory grew from " << residentAfterWarmUp << " to " << resident << " bytes";
}

}  // namespace
