// The station window under a station policy, without a job: the approved
// jobs of the policy's folder in a list, the one picked run on simulated
// readers at Start, no way to the setup panel when the policy allows none,
// and a job refused at Start leaving the window on the list with why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTableWidget>

#include "image/ImageIdentity.h"
#include "station/Supervisor.h"
#include "station/window/JobList.h"
#include "tests/StationWindowFixture.h"
#include "tests/support/PolicyBench.h"

namespace stationwindowtest {
namespace {

using station::window::JobList;

const QString kSetUp = QString::fromUtf8("Set up a station\xE2\x80\xA6");

class PolicyWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!accounts.problem.empty()) GTEST_SKIP() << accounts.problem;
        if (!roots.Problem().empty()) GTEST_SKIP() << roots.Problem();
        policy.path = roots.At("station.json");
        policy.jobs = roots.At("jobs");
        policy.engineers = accounts.engineers;
        policy.engineersGid = accounts.engineersGid;
        // Five approved jobs, each of its own image, and one an engineer left half written.
        for (unsigned n = 1; n <= 5; ++n) {
            const std::string name = "TVK-20" + std::to_string(n);
            const auto image = testsupport::Pattern(1000 * n, n);
            roots.Write("jobs/" + name + ".bin", image);
            roots.WriteText("jobs/" + name + ".json",
                            "{\"name\": \"" + name + " line " + std::to_string(n) + "\", \"image\": \"" + name +
                                ".bin\", \"sha256\": \"" + image::ImageIdentity::Of(image, "x").sha256 +
                                "\", \"record\": \"" + dir.At("units.jsonl") + "\", \"fixtures\": [{\"port\": \"" +
                                dir.At("fixture1") + "\", \"label\": \"left\"}]}\n");
        }
        roots.WriteText("jobs/TVK-300.json", "{\"name\": \"TVK-300\", ");
        roots.WriteText("jobs/notes.txt", "not a job");
    }
    void Open(bool setup, bool asOperator = false) {
        policy.setup = setup;
        if (asOperator)
            window->SetPolicy(policy, {accounts.operatorUid, accounts.operatorGid, {}});
        else
            window->SetPolicy(policy);
        window->ShowApprovedJobs();
    }
    JobList& List() const { return *window->Jobs(); }
    std::string Cell(int row, int column) const {
        const QTableWidgetItem* item = List().Table()->item(row, column);
        return item ? Str(item->text()) : "";
    }
    bool OnTheList() const { return window->Jobs() && window->Jobs()->isVisible(); }

    testsupport::PolicyAccounts accounts = testsupport::MakePolicyAccounts();
    testsupport::RootsDir roots;
    station::policy::Policy policy;
};

TEST_F(PolicyWindowTest, TheApprovedJobsAreListedAndThePickedOneRunsAtStart) {
    auto reader = Plug(dir.At("fixture1"));
    Open(true);
    ASSERT_TRUE(OnTheList());
    QTableWidget& table = *List().Table();
    ASSERT_EQ(table.rowCount(), 6) << "each *.json file, no other";
    const auto third = testsupport::Pattern(3000, 3);
    const auto identity = image::ImageIdentity::Of(third, roots.At("jobs/TVK-203.bin"));
    EXPECT_EQ(Cell(2, JobList::kJob), "TVK-203 line 3");
    EXPECT_EQ(Cell(2, JobList::kImage), "TVK-203.bin");
    EXPECT_EQ(Cell(2, JobList::kSize), "3000 bytes");
    EXPECT_EQ(Cell(2, JobList::kChecksum), identity.checksum);
    EXPECT_EQ(Cell(2, JobList::kDate).size(), 16u) << Cell(2, JobList::kDate);
    EXPECT_EQ(Cell(5, JobList::kJob), "TVK-300.json");
    EXPECT_NE(Cell(5, JobList::kImage).find("it is not JSON"), std::string::npos) << Cell(5, JobList::kImage);
    EXPECT_FALSE(List().Pick("TVK-300.json")) << "a job that cannot be read cannot be picked";
    table.selectRow(5);
    EXPECT_EQ(List().Picked(), "");
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_NE(ButtonOf(List(), kSetUp), nullptr) << "with \"setup\": true the list leads to the setup panel";

    ASSERT_TRUE(List().Pick("TVK-203.json"));
    ASSERT_TRUE(window->StartButton()->isEnabled());
    window->StartButton()->click();
    ASSERT_TRUE(window->Running()) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(Str(window->Title()->text()), "TVK-203 line 3");
    ASSERT_TRUE(testsupport::RunUntil([&] { return window->Station()->Model().Totals(station::Clock::now()).passed == 1; },
                                      60s));
    EXPECT_TRUE(reader->Memory() == third);
    EXPECT_FALSE(window->JobsButton()->isVisible()) << "no way off a running station";
    window->StopButton()->click();
    ASSERT_TRUE(testsupport::RunUntil([&] { return window->ExitCode().has_value(); }, 20s));

    // Back to the list for the next job.
    ASSERT_TRUE(window->JobsButton()->isVisible());
    window->JobsButton()->click();
    EXPECT_TRUE(OnTheList());
    EXPECT_FALSE(window->StartButton()->isEnabled());
}

TEST_F(PolicyWindowTest, WithoutSetupThereIsNoWayToTheSetupPanel) {
    policy.operatorRequired = true;
    Open(false);
    ASSERT_TRUE(OnTheList());
    EXPECT_EQ(ButtonOf(*window, kSetUp), nullptr);
    window->ShowSetupPanel(true);
    EXPECT_EQ(window->Panel(), nullptr);
    EXPECT_TRUE(OnTheList());

    // The policy's operator is asked for at Start, as a job's own is.
    int asked = 0;
    window->AskOperator = [&]() -> std::optional<QString> {
        ++asked;
        return std::nullopt;
    };
    ASSERT_TRUE(List().Pick("TVK-201.json"));
    window->StartButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->Running());
    // A job that cannot start leaves no setup panel behind either.
    EXPECT_EQ(ButtonOf(*window, kSetUp), nullptr);
}

// Refused for the operator (a job anyone may write) or for any station
// (a record file that cannot be opened): the list stays, with the reason.
TEST_F(PolicyWindowTest, AJobRefusedAtStartLeavesTheListWithTheReason) {
    const std::string writable = roots.At("jobs/TVK-202.json");
    ASSERT_EQ(::chmod(writable.c_str(), 0646), 0);
    roots.WriteText("jobs/TVK-204.json", "{\"name\": \"TVK-204\", \"image\": \"TVK-204.bin\", \"sha256\": \"" +
                                             image::ImageIdentity::Of(testsupport::Pattern(4000, 4), "x").sha256 +
                                             "\", \"record\": \"" + dir.At("gone/units.jsonl") +
                                             "\", \"fixtures\": [{\"port\": \"COM5\"}]}\n");
    const struct Case {
        const char* job;
        std::string says;
    } cases[] = {
        {"TVK-202.json", "an operator could change it: " + writable + " (writable by everyone)"},
        {"TVK-204.json", dir.At("gone/units.jsonl")},
    };
    Open(false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        errors.clear();
        ASSERT_TRUE(List().Pick(c.job));
        window->StartButton()->click();
        EXPECT_FALSE(window->Running());
        ASSERT_TRUE(OnTheList()) << "never an empty window";
        EXPECT_TRUE(List().Reason()->isVisible());
        EXPECT_NE(ShownText(*List().Reason()).find(c.says), std::string::npos) << ShownText(*List().Reason());
        EXPECT_TRUE(window->StartButton()->isEnabled()) << "another job, or this one once it is mended";
        ASSERT_EQ(errors.size(), 1u);
    }
}

}  // namespace
}  // namespace stationwindowtest
