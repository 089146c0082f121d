#pragma once
// The whole window on a reader that misbehaves, and the end states that a
// run may leave behind: each fault must end in one of them, cleanly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sequence/AutoDownload.h"
#include "tests/AppFixture.h"
#include "tests/support/Faults.h"
#include "tests/support/Wire.h"

class FaultFixture : public AppTest {
protected:
    using Bytes = std::vector<std::uint8_t>;

    std::string PortPath() const { return dir.At("COM3"); }

    /// "Auto Run" from a clean slate: the reader's records cleared, no box shown yet.
    void AutoRun() {
        reader->ClearRecords();
        dialogs->Clear();
        form->Button1.Click();
    }

    void ExpectFailureA() {
        ExpectIdleAfterFailure(sequence::kFailA);
        EXPECT_TRUE(form->RadioGroup1.Enabled());
        EXPECT_TRUE(dialogs->Boxes().empty());
    }
    /// Failure B; with an error box before it when `box` is given, whose
    /// text must be one of the two a vanished line can give.
    void ExpectFailureB(bool box) {
        ExpectIdleAfterFailure(sequence::kFailB);
        EXPECT_FALSE(form->RadioGroup1.Enabled());
        if (!box) {
            EXPECT_TRUE(dialogs->Boxes().empty());
            return;
        }
        ASSERT_EQ(dialogs->Boxes().size(), 1u);
        const toolkit::MessageBoxRequest& shown = dialogs->Boxes()[0];
        EXPECT_TRUE(testsupport::IsVanishedLineError(shown.text)) << shown.text;
        EXPECT_EQ(shown.caption, kApplicationTitle);
        EXPECT_EQ(shown.icon, toolkit::TMsgIcon::Stop);
    }
    void ExpectComplete(const Bytes& image) {
        EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
        EXPECT_EQ(form->Panel3.FontColor(), toolkit::clBlue);
        EXPECT_EQ(form->Gauge1.PercentDone(), 100);
        EXPECT_FALSE(form->Comm1.Enabled());
        EXPECT_TRUE(form->Timer3.Enabled());
        EXPECT_TRUE(dialogs->Boxes().empty());
        EXPECT_TRUE(reader->Memory() == image) << "the reader's memory differs from the image";
    }

    /// The reader's exchanges once it has dealt with everything the tool
    /// sent, in one record: the last frames of a run may still be on their
    /// way when the run ends, and figures taken from two records of a busy
    /// reader need not agree.
    std::vector<sim::Exchange> Settled() const {
        EXPECT_TRUE(reader->WaitIdle(testsupport::kSlack, std::chrono::seconds(5))) << "the reader never settled";
        return reader->Exchanges();
    }
    /// The requests of a record, in order.
    static std::vector<sim::Request> Requests(const std::vector<sim::Exchange>& exchanges) {
        std::vector<sim::Request> requests;
        for (const sim::Exchange& e : exchanges) requests.push_back(e.request);
        return requests;
    }
    static std::size_t Count(const std::vector<sim::Exchange>& exchanges, sim::Request request) {
        std::size_t n = 0;
        for (const sim::Exchange& e : exchanges) n += e.request == request ? 1 : 0;
        return n;
    }
};
