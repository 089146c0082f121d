// The station policy read and checked in-process: the file itself (its
// fields, and that no one but root can change it), and which jobs an
// operator outside the engineers may run. The files are made as root;
// whose they are and who may write them is set per case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "image/ImageIdentity.h"
#include "station/policy/Approval.h"
#include "station/policy/Policy.h"
#include "tests/core/TestCore.h"
#include "tests/support/PolicyBench.h"

namespace {

using station::policy::Identity;
using station::policy::Policy;

// Drives ReadPolicy and ReadJobUnder against real files whose owner, mode, ACL or path is altered
// case by case. The two table tests start a case by wiping what the previous one left, write a
// good layout, apply one change, and then compare the outcome or the text left in `problem`. The
// expected messages are built from the same paths and accounts the fixture hands out, so a change
// to a helper's layout shows up in the expectations too. ReadJobUnder takes the policy and the
// identity as plain values, so those tests fill in both by hand and need no policy file or change
// of user.
class PolicyTest : public ::testing::Test {
protected:
    // The members are built before this runs, so trouble they met while being made is reported
    // here as a skip with its reason. A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!accounts.problem.empty()) GTEST_SKIP() << accounts.problem;
        if (!dir.Problem().empty()) GTEST_SKIP() << dir.Problem();
    }
    // `fields` is pasted in raw after the engineers' value, so it must be empty or start with a
    // comma: `, "setup": false` gives a third field.
    std::string PolicyText(const std::string& fields) const {
        return "{\"jobs\": \"" + dir.At("jobs") + "\", \"engineers\": \"" + accounts.engineers + "\"" + fields + "}\n";
    }
    // A job in jobs/ and its image beside it, both root's.
    std::string WriteJob(const std::string& name = "jobs/job.json", const std::string& image = "TVK.bin") const {
        // The hash comes from `bytes` in memory, not from the file on disk. A test that expects
        // the job to be accepted must write its image from the same `bytes`.
        const std::string sha = image::ImageIdentity::Of(bytes, "x").sha256;
        return dir.WriteText(name, "{\"name\": \"TVK-200\", \"image\": \"" + image + "\", \"sha256\": \"" + sha +
                                       "\", \"fixtures\": [{\"port\": \"COM5\"}]}\n");
    }

    testsupport::PolicyAccounts accounts = testsupport::MakePolicyAccounts();
    testsupport::RootsDir dir;
    std::vector<std::uint8_t> bytes = testsupport::Pattern(1000, 3);
};

TEST_F(PolicyTest, APolicyIsReadWithItsDefaultsAndNoFileIsNoPolicy) {
    // A value set beforehand shows that ReadPolicy clears `problem`. An empty result with an empty
    // problem means there is no policy file, while a refusal comes with a text.
    std::string problem = "untouched";
    EXPECT_FALSE(station::policy::ReadPolicy(dir.At("none.json"), problem));
    EXPECT_EQ(problem, "");

    const std::string path = dir.WriteText("etc/station.json", PolicyText(""));
    auto policy = station::policy::ReadPolicy(path, problem);
    ASSERT_TRUE(policy) << problem;
    EXPECT_EQ(policy->jobs, dir.At("jobs"));
    EXPECT_EQ(policy->engineersGid, accounts.engineersGid);
    EXPECT_TRUE(policy->setup);
    EXPECT_TRUE(policy->single);
    EXPECT_FALSE(policy->operatorRequired);

    // The jobs folder is written with "/./" at its end and must be read back without it, so the
    // path is normalised before anything is compared with it.
    dir.WriteText("etc/station.json", "{\"jobs\": \"" + dir.At("jobs") + "/./\", \"engineers\": \"" + accounts.engineers +
                                          "\", \"setup\": false, \"single\": false, \"operator\": \"required\"}");
    policy = station::policy::ReadPolicy(path, problem);
    ASSERT_TRUE(policy) << problem;
    EXPECT_EQ(policy->jobs, dir.At("jobs"));
    EXPECT_FALSE(policy->setup);
    EXPECT_FALSE(policy->single);
    EXPECT_TRUE(policy->operatorRequired);
}

// Each case: the policy's text, what is done to it (or to a folder on its
// way), and what the refusal says.
TEST_F(PolicyTest, APolicyThatIsWrongOrThatAnotherThanRootCanChangeIsRefused) {
    const std::string file = dir.At("etc/station.json");
    const struct Case {
        const char* what;
        std::string text;
        // Empty where the text itself is what is wrong. Otherwise it runs after the good file is
        // written, so the refusal can come only from the ownership, mode, ACL or link it sets.
        std::function<void()> change;
        std::string says;
    } cases[] = {
        {"an unknown field", PolicyText(", \"singel\": false"), {}, "unknown field \"singel\""},
        {"a field given twice", PolicyText(", \"setup\": true, \"set\\u0075p\": false"), {}, "\"setup\" is given more than once"},
        {"no jobs", "{\"engineers\": \"" + accounts.engineers + "\"}", {}, "\"jobs\" is missing"},
        {"a relative jobs folder", "{\"jobs\": \"jobs\", \"engineers\": \"" + accounts.engineers + "\"}", {}, "absolute path"},
        {"a group that does not exist", "{\"jobs\": \"/srv\", \"engineers\": \"ravezo1r-no-such-group\"}", {},
         "there is no group \"ravezo1r-no-such-group\""},
        {"an operator neither required nor optional", PolicyText(", \"operator\": \"always\""), {}, "\"operator\" must be"},
        {"not JSON", "{\"jobs\": ", {}, "it is not JSON"},
        {"owned by the operator", PolicyText(""), [&] { ASSERT_EQ(::chown(file.c_str(), accounts.operatorUid, 0), 0); },
         file + " is owned by user ravezo1r-operator, not root"},
        {"writable by its group", PolicyText(""), [&] { ASSERT_EQ(::chmod(file.c_str(), 0664), 0); },
         file + " is writable by group root"},
        {"writable by the operator through an ACL", PolicyText(""),
         [&] { ASSERT_EQ(testsupport::SetFacl("-m u:ravezo1r-operator:rw", file), ""); },
         file + " is writable by user ravezo1r-operator"},
        {"a folder on its way writable by everyone", PolicyText(""),
         [&] { ASSERT_EQ(::chmod(dir.At("etc").c_str(), 0757), 0); }, dir.At("etc") + " is writable by everyone"},
        {"a symbolic link on its way", PolicyText(""),
         [&] {
             // The file can still be reached under its old path and its content is unchanged, so
             // the link in the path is the one thing left to refuse.
             std::filesystem::rename(dir.At("etc"), dir.At("real"));
             std::filesystem::create_directory_symlink(dir.At("real"), dir.At("etc"));
         },
         dir.At("etc") + " is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the folder also drops the modes and ACLs a case set on it or on its file.
        // remove_all deletes a symbolic link without following it, so "real" has to be removed by
        // itself.
        std::filesystem::remove_all(dir.At("etc"));
        std::filesystem::remove_all(dir.At("real"));
        dir.WriteText("etc/station.json", c.text);
        // Calling an empty std::function throws std::bad_function_call, hence the test before the
        // call.
        if (c.change) c.change();
        std::string problem;
        EXPECT_FALSE(station::policy::ReadPolicy(file, problem));
        EXPECT_NE(problem.find("the station policy " + file + " is refused: "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

// Each case: what is done to the approved job (in jobs/, its image beside
// it) and what the operator's refusal names, or "" when it still runs.
TEST_F(PolicyTest, AnOperatorRunsOnlyAJobThatNoOperatorCouldChange) {
    Policy policy;
    // Nothing is written at this path. It is there for the refusal text, which names the policy.
    policy.path = dir.At("station.json");
    policy.jobs = dir.At("jobs");
    policy.engineers = accounts.engineers;
    policy.engineersGid = accounts.engineersGid;
    const Identity operatorId{accounts.operatorUid, accounts.operatorGid, {}};
    const std::string job = dir.At("jobs/job.json"), image = dir.At("jobs/TVK.bin"), jobs = dir.At("jobs");
    const std::string by = "an operator could change it: ";
    // ASSERT_EQ returns from the function it stands in and so needs one that returns void. The
    // cases therefore write `own(...), job`: the comma runs the change and then yields the path to
    // open. A failure here is recorded but leaves just this lambda.
    const auto own = [](const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    const struct Case {
        const char* what;
        // The jobs written to "elsewhere" name their image by its absolute path in the jobs
        // folder, so the job's own place is what gets refused. The ".." path begins with the jobs
        // folder's name yet leads out of it, so comparing the beginnings of the raw paths would
        // not catch it.
        std::function<std::string()> change;  // the job file to open
        // In the mask case the operator's entry grants rw but the mask is r, which leaves r in
        // effect, so the job still runs.
        std::string says;
    } cases[] = {
        {"root's job", [&] { return job; }, ""},
        {"a job outside the folder", [&] { return WriteJob("elsewhere/job.json", jobs + "/TVK.bin"); },
         "an operator runs only the jobs in " + jobs + " (the station policy " + policy.path + ")"},
        {"outside by way of ..", [&] { return WriteJob("elsewhere/job.json", jobs + "/TVK.bin"), jobs + "/../elsewhere/job.json"; },
         "an operator runs only the jobs in"},
        {"the job writable by everyone", [&] { return own(job, 0, 0, 0646), job; }, by + job + " (writable by everyone)"},
        {"the job writable by the operator's group", [&] { return own(job, 0, accounts.operatorGid, 0664), job; },
         by + job + " (writable by group ravezo1r-operator)"},
        {"the job the operator's", [&] { return own(job, accounts.operatorUid, 0, 0644), job; },
         by + job + " (owned by user ravezo1r-operator, who is not in group ravezo1r-engineers)"},
        {"the job writable by the operator through an ACL",
         [&] { return testsupport::SetFacl("-m u:ravezo1r-operator:rw", job), job; },
         by + job + " (writable by user ravezo1r-operator)"},
        {"the image writable by the operator's group through an ACL",
         [&] { return testsupport::SetFacl("-m g:ravezo1r-operator:rw", image), job; },
         "its image " + image + ": " + by + image + " (writable by group ravezo1r-operator)"},
        {"the folder writable by the operator's group", [&] { return own(jobs, 0, accounts.operatorGid, 0775), job; },
         by + jobs + " (writable by group ravezo1r-operator)"},
        {"the folder writable by the operator through an ACL",
         [&] { return testsupport::SetFacl("-m u:ravezo1r-operator:rwx", jobs), job; },
         by + jobs + " (writable by user ravezo1r-operator)"},
        {"a folder above writable by everyone, sticky or not",
         [&] { return own(dir.Path(), 0, 0, 01777), job; }, by + dir.Path() + " (writable by everyone)"},
        {"a symbolic link to the job's folder",
         [&] {
             // The link lies in the jobs folder and points back to it, so line3/job.json is the
             // very file that is approved under its direct path. It is refused for the link alone.
             std::filesystem::create_directory_symlink(jobs, jobs + "/line3");
             return jobs + "/line3/job.json";
         },
         by + jobs + "/line3 (a symbolic link"},
        {"the image a symbolic link",
         [&] {
             // The image keeps its content and stays in the folder, so its hash still matches and
             // the link is the sole difference.
             std::filesystem::rename(image, jobs + "/real.bin");
             std::filesystem::create_symlink(jobs + "/real.bin", image);
             return job;
         },
         by + image + " (a symbolic link"},
        // Write the mask takes away, the engineers' group and root's group
        // change nothing an operator could use.
        {"an ACL entry whose write the mask takes away",
         [&] { return testsupport::SetFacl("-m u:ravezo1r-operator:rw,m::r", job), job; }, ""},
        {"the job writable by the engineers", [&] { return own(job, 0, accounts.engineersGid, 0664), job; }, ""},
        {"the folder writable by the engineers through an ACL",
         [&] { return testsupport::SetFacl("-m g:ravezo1r-engineers:rwx", jobs), job; }, ""},
        {"the image writable by root's group", [&] { return own(image, 0, 0, 0664), job; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One case makes the test's top folder 01777, which would get the later ones refused, so
        // its mode is reset along with the folders. The job and image must exist before `change`
        // runs, since most changes act on them.
        std::filesystem::remove_all(jobs);
        std::filesystem::remove_all(dir.At("elsewhere"));
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        WriteJob();
        dir.Write("jobs/TVK.bin", bytes);
        const std::string opened = c.change();
        std::string problem;
        const auto read = station::policy::ReadJobUnder(policy, operatorId, opened, problem);
        if (c.says.empty()) {
            ASSERT_TRUE(read) << problem;
            // The job names its image as plain "TVK.bin"; what comes back is the full path beside
            // the job file.
            EXPECT_EQ(read->image, image);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(problem.find(" is not approved: "), std::string::npos) << problem;
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        }
    }
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
}

// Root and the engineers (by their group or a supplementary one) approve:
// they run any job, in the folder or not.
TEST_F(PolicyTest, AnEngineerRunsAJobOutsideTheFolder) {
    Policy policy;
    policy.path = dir.At("station.json");
    policy.jobs = dir.At("jobs");
    // The group's name is left unset here, so the engineers below have to be recognised by this
    // gid.
    policy.engineersGid = accounts.engineersGid;
    dir.Write("elsewhere/TVK.bin", bytes);
    const std::string job = WriteJob("elsewhere/job.json");
    // Writable by everyone, which would get a job refused for an operator even inside the folder.
    // Engineers are not held to that check.
    ASSERT_EQ(::chmod(job.c_str(), 0666), 0);
    // Root, then the operator's uid with the engineers' group as a supplementary one, then with it
    // as the primary one. The uid stays the same in the last two, so the group alone makes the
    // engineer.
    for (const Identity& who : {Identity{0, 0, {}}, Identity{accounts.operatorUid, accounts.operatorGid, {accounts.engineersGid}},
                                Identity{accounts.operatorUid, accounts.engineersGid, {}}}) {
        std::string problem;
        EXPECT_TRUE(station::policy::ReadJobUnder(policy, who, job, problem)) << who.uid << ": " << problem;
    }
    // The counter-check: the same uid and the same job without the engineers' group is refused.
    std::string problem;
    EXPECT_FALSE(station::policy::ReadJobUnder(policy, Identity{accounts.operatorUid, accounts.operatorGid, {}}, job, problem));
}

}  // namespace
