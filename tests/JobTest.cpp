// The job file: what is read from it and what is refused, where its paths
// lead, and that what is written is read back the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "image/ImageIdentity.h"
#include "station/Job.h"
#include "tests/core/TestCore.h"

namespace {

using testsupport::ReadFile;

// Parentheses matter here: they give 64 copies of 'a', while braces would give a string of two
// characters. The value has the right form for a digest, but no image in these tests has it. Jobs
// are still read, so reading a job needs neither the image file nor a matching digest.
const std::string kSha(64, 'a');

// A job file with `fields` in place of the usual ones; "" drops a field.
std::string JobText(const std::string& name = R"("name": "TVK-200 2.4")",
                    const std::string& image = R"("image": "TVK.bin")",
                    const std::string& sha = "\"sha256\": \"" + kSha + "\"",
                    const std::string& fixtures = R"("fixtures": [{"port": "COM5", "label": "left"}, {"port": "COM6"}])",
                    const std::string& extra = "") {
    // The fields keep this fixed order, and each argument is a whole "key": value text. `extra`
    // may therefore hold several fields with their own comma, or a key that stands in an earlier
    // argument, which is how the tests make a field appear twice.
    std::string text = "{";
    for (const std::string* field : {&name, &image, &sha, &fixtures, &extra}) {
        // A dropped field has to be skipped before the separator is added; otherwise it would
        // leave a stray comma and the parser would refuse the text before any field is looked at.
        if (field->empty()) continue;
        // A size above 1 means that something already follows the "{". With `name` dropped,
        // `image` comes first and gets no comma.
        if (text.size() > 1) text += ",\n ";
        text += *field;
    }
    return text + "}\n";
}

// The default text leaves out "verify", "read_revision", "record" and the second fixture's label,
// so what the checks find for these comes from ReadJob and not from the file. The second half
// follows the same job into the options a station runs with.
TEST(JobTest, AJobIsReadWithItsDefaults) {
    testsupport::TempDir dir;
    std::string problem;
    const auto job = station::ReadJob(dir.WriteText("job.json", JobText()), problem);
    ASSERT_TRUE(job) << problem;
    EXPECT_EQ(job->name, "TVK-200 2.4");
    EXPECT_EQ(job->image, dir.Path() + "/TVK.bin");
    EXPECT_EQ(job->sha256, kSha);
    EXPECT_TRUE(job->verify);
    EXPECT_FALSE(job->readRevision);
    EXPECT_FALSE(job->record);
    // The size is asserted, not just expected, because the lines below index into the list and
    // would read past its end if a fixture were missing.
    ASSERT_EQ(job->fixtures.size(), 2u);
    EXPECT_EQ(job->fixtures[0].port, "COM5");
    EXPECT_EQ(job->fixtures[0].label, "left");
    EXPECT_EQ(job->fixtures[1].label, "");

    const records::RunOptions options = station::StationOptions(*job);
    EXPECT_TRUE(options.station);
    EXPECT_EQ(options.ports, (std::vector<std::string>{"COM5", "COM6"}));
    // `port` repeats the first entry of `ports`, so both have to change together if the order of
    // the fixtures does.
    EXPECT_EQ(options.port, "COM5");
    EXPECT_EQ(options.file, job->image);
    EXPECT_TRUE(options.verify);
    EXPECT_FALSE(options.readRevision);
    EXPECT_EQ(options.expectSha256, kSha);
    EXPECT_FALSE(options.record);
    // A fixture without a label still gets an entry, an empty one, so that the labels and
    // `options.ports` stay in step: index 1 is COM6 in one list and "" in the other.
    EXPECT_EQ(station::Labels(*job), (std::vector<std::string>{"left", ""}));
}

// Relative paths lead from the job file's folder, whatever the working
// directory; absolute ones stay; nothing is expanded.
TEST(JobTest, RelativePathsResolveAgainstTheJobsFolder) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.At("jobs/line 3"));
    // The record path carries the shell's two usual expansions, "~" and "$HOME", which have to
    // come back letter for letter. Only the leading "./" is dropped, while the "../" of the image
    // stays in the path and is not folded into "jobs/images".
    const std::string text = JobText(R"("name": "n")", R"("image": "../images/TVK.bin")", "\"sha256\": \"" + kSha + "\"",
                                     R"("fixtures": [{"port": "/dev/ttyUSB0"}])", R"("record": "./~/$HOME.jsonl")");
    dir.WriteText("jobs/line 3/job.json", text);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.At("jobs"));
    std::string problem;
    // The job file itself is given by a relative path, yet the expected paths are absolute.
    // ReadJob has to bring in the working directory while it reads, since that changes back on the
    // next line.
    const auto job = station::ReadJob("line 3/job.json", problem);
    // The working directory belongs to the whole process. It is put back before the ASSERT below,
    // which leaves the test when it fails and would otherwise let later tests run from inside this
    // temporary folder.
    std::filesystem::current_path(before);
    ASSERT_TRUE(job) << problem;
    EXPECT_EQ(job->image, dir.Path() + "/jobs/line 3/../images/TVK.bin");
    EXPECT_EQ(job->record, dir.Path() + "/jobs/line 3/~/$HOME.jsonl");

    const auto absolute = station::ReadJob(
        dir.WriteText("abs.json", JobText(R"("name": "n")", R"("image": "/srv/TVK.bin")")), problem);
    ASSERT_TRUE(absolute) << problem;
    EXPECT_EQ(absolute->image, "/srv/TVK.bin");
}

// Each bad job is refused with the field that is wrong named.
TEST(JobTest, BadJobsAreRefusedNamingTheField) {
    const std::string sha = "\"sha256\": \"" + kSha + "\"";
    const std::string name = R"("name": "n")", image = R"("image": "TVK.bin")";
    const std::string one = R"("fixtures": [{"port": "COM5"}])";
    std::string sixteen = R"("fixtures": [)", seventeen;
    // The list is left open here, without its "]", because `seventeen` is made from a copy that
    // still needs one more entry. Closing `sixteen` has to wait until that copy is taken.
    for (int n = 1; n <= 16; ++n) sixteen += (n > 1 ? ", " : "") + std::string(R"({"port": "COM)") + std::to_string(n) + "\"}";
    // The extra entry is a device path because COM17 would be refused as a port name. This way the
    // number of fixtures is the only thing wrong with the list.
    seventeen = sixteen + R"(, {"port": "/dev/ttyUSB9"}])";
    sixteen += "]";
    const struct {
        std::string text;
        std::string problem;  // what the problem says after "job FILE: " (or "cannot read the job FILE: ")
    } cases[] = {
        {"", "it is not JSON: "},
        {"{\"name\": \"n\",\n  \"image\" \"x\"}", "it is not JSON: missing name separator (line 2, column"},
        {"[1, 2]", "it is not a JSON object"},
        {JobText(""), "\"name\" is missing"},
        {JobText(R"("name": "")"), "\"name\" is empty"},
        {JobText(R"("name": 7)"), "\"name\" must be a string"},
        {JobText(R"("name": "a\u001b[2Jb")"), "\"name\" may not hold control characters"},
        {JobText(R"("name": "a\u009b2Jb")"), "\"name\" may not hold control characters"},
        {JobText(name, ""), "\"image\" is missing"},
        {JobText(name, R"("image": "TVK\u0000.bin")"), "\"image\" may not hold control characters"},
        {JobText(name, image, ""), "\"sha256\" is missing"},
        {JobText(name, image, R"("sha256": "abc")"), "\"sha256\" must be 64 hexadecimal digits"},
        {JobText(name, image, "\"sha256\": \"" + std::string(63, 'a') + "g\""), "\"sha256\" must be 64 hexadecimal"},
        {JobText(name, image, sha, one, R"("verify": "yes")"), "\"verify\" must be true or false"},
        {JobText(name, image, sha, one, R"("read_revision": 1)"), "\"read_revision\" must be true or false"},
        {JobText(name, image, sha, one, R"("read_revision": null)"), "\"read_revision\" must be true or false"},
        {JobText(name, image, sha, one, R"("record": "")"), "\"record\" is empty"},
        {JobText(name, image, sha, one, R"("record": 1)"), "\"record\" must be a string"},
        {JobText(name, image, sha, one, R"("verfy": false)"), "unknown field \"verfy\""},
        {JobText(name, image, sha, one, R"("operator": "Ana")"), "\"operator\" must be \"required\" or \"optional\""},
        {JobText(name, image, sha, one, R"("unit_id": "barcode")"), "\"unit_id\" must be \"none\", \"scan\""},
        {JobText(name, image, sha, one, R"("unit_id": "remote")"), "\"unit_id\": \"remote\" needs \"trigger\""},
        {JobText(name, image, sha, one, R"("reflash": "yes")"), "\"reflash\" must be true or false"},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "limit": 0)"), "\"limit\" must be a whole number of 1 ..."},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "limit": 2.5)"), "\"limit\" must be a whole number"},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "limit": "500")"), "\"limit\" must be a whole number"},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "lockout_after": -1)"),
         "\"lockout_after\" must be a whole number"},
        {JobText(name, image, sha, one, R"("limit": 500)"), "\"limit\" needs \"record\""},
        {JobText(name, image, sha, one, R"("lockout_after": 3)"), "\"lockout_after\" needs \"record\""},
        {JobText(name, image, sha, one, R"("database": "host=db dbname=trace")"), "\"database\" needs \"record\""},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "database": "host=db password=Pw-9")"),
         "\"database\": the database's connection string holds a password"},
        {JobText(name, image, sha, one, R"("record": "u.jsonl", "database": "postgresql://line3:Pw-9@db/trace")"),
         "\"database\": the database's connection string holds a password"},
        {JobText(name, image, sha, one, R"("database_password_file": "db.pw")"), "\"database_password_file\" needs \"database\""},
        {JobText(name, image, sha, one, R"("image": "TVK_old.bin")"), "\"image\" is given more than once"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "label": "a", "label": "b"}])"),
         "\"label\" is given more than once"},
        {JobText(name, image, sha, ""), "\"fixtures\" is missing"},
        {JobText(name, image, sha, R"("fixtures": {"port": "COM5"})"), "\"fixtures\" must be a list"},
        {JobText(name, image, sha, R"("fixtures": [])"), "\"fixtures\" is empty"},
        {JobText(name, image, sha, seventeen), "\"fixtures\" has 17: a job has 1 ... 16"},
        {JobText(name, image, sha, R"("fixtures": ["COM5"])"), "fixture 1: must be an object"},
        {JobText(name, image, sha, R"("fixtures": [{"label": "x"}])"), "fixture 1: \"port\" is missing"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "lable": "x"}])"),
         "fixture 1: unknown field \"lable\""},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM17"}])"),
         "fixture 1: \"port\" \"COM17\" is neither COM1 ... COM16 nor an absolute device path"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "ttyUSB0"}])"), "fixture 1: \"port\" \"ttyUSB0\" is neither"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "--record=/etc/x"}])"), "fixture 1: \"port\" \"--record"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5"}, {"port": "com 5"}])"),
         "fixture 2: \"port\" \"COM5\" is the device of fixture 1"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM1"}, {"port": "/dev/ttyS0"}])"),
         "fixture 2: \"port\" \"/dev/ttyS0\" is the device of fixture 1 (\"COM1\")"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "label": "A"}, {"port": "COM6", "label": "A"}])"),
         "fixture 2: \"label\" \"A\" is fixture 1's as well"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "label": "A\nB"}])"),
         "fixture 1: \"label\" may not hold control characters"},
    };
    testsupport::TempDir dir;
    // One case expects COM1 and /dev/ttyS0 to be the same device. The variable is held at no value
    // for the whole test, so that a setting on the machine running it has no say in that result.
    testsupport::ScopedEnv com1("RAVEZO1R_COM1", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.WriteText("job.json", c.text);
        // A fresh string for each case, so that a message left by the case before cannot satisfy
        // the check.
        std::string problem;
        EXPECT_FALSE(station::ReadJob(path, problem));
        // Two openings are possible. A text that is not a JSON object fails as "cannot read the
        // job FILE: it is ...", while a wrong field gives "job FILE: ...". The expected text tells
        // which applies, so a new case about a field must not begin with "it is".
        const bool reading = c.problem.rfind("it is", 0) == 0;
        const std::string start = (reading ? "cannot read the job " : "job ") + path + ": " + c.problem;
        // Finding `start` at position 0 means the problem begins with it. Cases may therefore stop
        // early, as with "must be 64 hexadecimal", and leave the parser's own wording open.
        EXPECT_EQ(problem.rfind(start, 0), 0u) << problem;
    }
    std::string problem;
    // The other side of the limit: with 17 refused above and 16 taken here, the bound is fixed
    // exactly. It also shows that each of COM1 to COM16 is a valid port and a device of its own.
    EXPECT_TRUE(station::ReadJob(dir.WriteText("job.json", JobText(name, image, sha, sixteen)), problem)) << problem;
}

// A field given twice is caught however its name is written: the parser
// decodes the name and keeps the last value, so "ver\u0069fy": false would
// turn verify off behind a "verify": true. The name in the problem reads as
// decoded, and nothing in it changes how the problem reads.
TEST(JobTest, AFieldGivenTwiceIsCaughtHoweverItIsWritten) {
    const std::string sha = "\"sha256\": \"" + kSha + "\"";
    const std::string name = R"("name": "n")", image = R"("image": "TVK.bin")";
    const std::string one = R"("fixtures": [{"port": "COM5"}])";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {JobText(name, image, sha, one, R"("verify": true, "ver\u0069fy": false)"), "\"verify\" is given more than once"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "p\u006frt": "COM6"}])"),
         "\"port\" is given more than once"},
        {JobText(name, image, sha, one, R"("\u0069\u006D\u0061\u0067\u0065": "TVK_old.bin")"),
         "\"image\" is given more than once"},
        {JobText(name, image, sha, one, R"("a/b": 1, "a\/b": 2)"), "\"a/b\" is given more than once"},
        {JobText(name, image, sha, one, R"("a\tb": 1, "a\u0009b": 2)"), "\"a\\u0009b\" is given more than once"},
        {JobText(name, image, sha, one, "\"\xF0\x9F\x98\x80\": 1, \"\\ud83d\\ude00\": 2"),
         "\"\xF0\x9F\x98\x80\" is given more than once"},
        {JobText(name, image, sha, one, R"("\u202e": 1, "\u202E": 2)"), "\"\\u202e\" is given more than once"},
        // Two different halves are two names, not one "?" twice.
        {JobText(name, image, sha, one, R"("\ud800": 1, "\ud801": 2)"), "unknown field \"\\ud800\""},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.WriteText("job.json", c.text);
        std::string problem;
        EXPECT_FALSE(station::ReadJob(path, problem));
        // These texts are all well-formed JSON, so the problem opens with "job " throughout and
        // needs no choice between two openings.
        EXPECT_EQ(problem.rfind("job " + path + ": " + c.problem, 0), 0u) << problem;
    }
}

// A name or label goes onto the operator's terminal and window, a path into
// commands and records: what would change how it reads there is refused,
// written as UTF-8 or as an escape alike, and named with its field.
TEST(JobTest, TextsThatWouldNotReadAsWrittenAreRefused) {
    const std::string sha = "\"sha256\": \"" + kSha + "\"";
    const std::string name = R"("name": "n")", image = R"("image": "TVK.bin")";
    // The value is pasted between the quotes without escaping. A case can thus pass either raw
    // UTF-8 bytes or a JSON escape, and must not contain a bare quote or backslash of its own.
    const auto named = [](const std::string& value) { return JobText("\"name\": \"" + value + "\""); };
    const auto labelled = [&](const std::string& value) {
        return JobText(name, image, sha, R"("fixtures": [{"port": "COM5", "label": ")" + value + "\"}]");
    };
    // Both prefixes stop after the bracket, and each case adds the code point it expects, so that
    // the problem is compared to its last character.
    const std::string control = "\"name\" may not hold control characters (";
    const std::string label = "fixture 1: \"label\" may not hold control characters (";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {named(R"(TVK \ud800)"), "\"name\" may not hold an unpaired surrogate (U+D800)"},
        {named(R"(TVK \udc00 2.4)"), "\"name\" may not hold an unpaired surrogate (U+DC00)"},
        {named(R"(\ud800\u0041)"), "\"name\" may not hold an unpaired surrogate (U+D800)"},
        {labelled(R"(left\udfff)"), "fixture 1: \"label\" may not hold an unpaired surrogate (U+DFFF)"},
        {named("TVK-\xE2\x80\xAE" "exe.bin"), control + "U+202E)"},
        {named(R"(TVK-\u202eexe.bin)"), control + "U+202E)"},
        {labelled("left\xE2\x80\xA8right"), label + "U+2028)"},
        {labelled(R"(left\u2028right)"), label + "U+2028)"},
        {labelled(R"(left\u2029)"), label + "U+2029)"},
        {named(R"(\u202a \u202b \u202c \u202d)"), control + "U+202A)"},
        {named(R"(a\u2066b)"), control + "U+2066)"}, {named(R"(a\u2069b)"), control + "U+2069)"},
        {named(R"(a\u200eb)"), control + "U+200E)"}, {named("a\xE2\x80\x8F" "b"), control + "U+200F)"},
        {labelled(R"(\u061c)"), label + "U+061C)"},
        {named(R"(a\u0085b)"), control + "U+0085)"}, {labelled("a\xC2\x80"), label + "U+0080)"},
        {named(R"(a\u007fb)"), control + "U+007F)"},
        // Invisible: "left" and "le\u200bft" would be two labels that read the same.
        {labelled(R"(le\u200bft)"), label + "U+200B)"}, {named(R"(\ufeffTVK)"), control + "U+FEFF)"},
        {named(R"(a\u2060b)"), control + "U+2060)"}, {named(R"(a\u00adb)"), control + "U+00AD)"},
        {named(R"(TVK\udb40\udc41)"), control + "U+E0041)"}, {named("TVK\xF3\xA0\x81\x81"), control + "U+E0041)"},
        {JobText(name, R"("image": "TVK-\u202egnp.bin")"), "\"image\" may not hold control characters (U+202E)"},
        {JobText(name, image, sha, R"("fixtures": [{"port": "/dev/tty\u2028S0"}])"),
         "fixture 1: \"port\" may not hold control characters (U+2028)"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.WriteText("job.json", c.text);
        std::string problem;
        EXPECT_FALSE(station::ReadJob(path, problem));
        // The whole message is compared, not just its beginning, so nothing may follow the code
        // point.
        EXPECT_EQ(problem, "job " + path + ": " + c.problem);
    }

    // What reads as written stays: a character outside the BMP as an
    // escaped pair, ZWNJ in a Persian word, ZWJ in an emoji sequence.
    const struct {
        std::string json, text;
    } taken[] = {
        {R"(Pr\u00fcfplatz \ud83d\ude00)", "Pr\xC3\xBC" "fplatz \xF0\x9F\x98\x80"},
        {R"(\u0645\u06cc\u200c\u062e\u0648\u0627\u0645)",
         "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x85"},
        {R"(\ud83d\udc69\u200d\ud83d\udd27)", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xA7"},
    };
    for (const auto& t : taken) {
        std::string problem;
        const auto job = station::ReadJob(dir.WriteText("job.json", named(t.json)), problem);
        // No trace is set in this loop, so the message itself has to say which text was refused.
        ASSERT_TRUE(job) << t.json << ": " << problem;
        EXPECT_EQ(job->name, t.text);
    }
    // Nor is such a job written.
    station::Job job;
    job.name = "n";
    job.image = "TVK.bin";
    job.sha256 = kSha;
    job.fixtures = {{"COM5", "left\xE2\x80\xAE"}};
    std::string problem;
    // WriteJob applies the same rule as ReadJob and names the field in the same words; only the
    // opening differs. Otherwise a job could be saved that no station would load again.
    EXPECT_FALSE(station::WriteJob(job, dir.At("written.json"), problem));
    EXPECT_EQ(problem, "cannot write the job " + dir.At("written.json") +
                           ": fixture 1: \"label\" may not hold control characters (U+202E)");
}

// What is not a job file is not read: missing, a folder, a FIFO (refused
// at once, not waited on), a file too large to be a job.
TEST(JobTest, OnlyASmallRegularFileIsRead) {
    testsupport::TempDir dir;
    // Nothing opens the other end of this FIFO, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.At("fifo").c_str(), 0600), 0);
    // One byte over the limit, 1048577 blanks. Blanks are not JSON either, so the expected message
    // also shows that the size is judged before the content is parsed.
    dir.WriteText("large.json", std::string(static_cast<std::size_t>(station::kMaxJobFileSize) + 1, ' '));
    const struct {
        std::string path, problem;
    } cases[] = {
        {dir.At("missing.json"), "No such file or directory"},
        {dir.Path(), "it is not a regular file"},
        {dir.At("fifo"), "it is not a regular file"},
        {dir.At("large.json"), "it is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(station::ReadJob(c.path, problem));
        EXPECT_EQ(problem, "cannot read the job " + c.path + ": " + c.problem);
    }
}

// Written and read back, a job is the same, its paths as written (absolute
// here, so that reading them back resolves nothing); a job ReadJob would
// refuse is not written, and a failed write leaves the old file alone.
TEST(JobTest, AWrittenJobReadsBackTheSame) {
    testsupport::TempDir dir;
    station::Job job;
    // Quotes, a backslash and a letter outside ASCII: the name only survives the round trip if the
    // writer escapes the first two and keeps the UTF-8 bytes of the third.
    job.name = "Prüfplatz \"3\" \\ TVK";
    job.image = dir.At("images/TVK 2.4.bin");
    job.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // `verify` and `readRevision` are set against their defaults, true and false. A writer that
    // left one out would get the default back and fail the comparison below.
    job.verify = false;
    job.readRevision = true;
    // The record has to be set for this job to be valid at all, as `limit`, `lockoutAfter` and
    // `database` each need it, and the password file needs the database in turn. None of the files
    // named here is created, which the count of files at the end relies on.
    job.record = dir.At("units.jsonl");
    job.fixtures = {{"COM5", "links"}, {"/dev/serial/by-id/usb-FTDI_A1B2-if00-port0", ""}, {"COM16", "Nr. 16"}};
    job.operatorRequired = true;
    job.unitId = records::UnitIdSource::Scan;
    job.reflash = true;
    job.limit = 500;
    job.lockoutAfter = 3;
    job.database = "host=/run/postgresql dbname=trace";
    job.databasePasswordFile = dir.At("db.password");
    const std::string path = dir.At("job.json");
    std::string problem;
    ASSERT_TRUE(station::WriteJob(job, path, problem)) << problem;
    const auto back = station::ReadJob(path, problem);
    ASSERT_TRUE(back) << problem << "\n" << ReadFile(path);
    EXPECT_TRUE(back->operatorRequired);
    EXPECT_EQ(back->unitId, records::UnitIdSource::Scan);
    EXPECT_TRUE(back->reflash);
    EXPECT_EQ(station::StationOptions(*back).limit, 500);
    EXPECT_EQ(station::StationOptions(*back).lockoutAfter, 3);
    EXPECT_EQ(station::StationOptions(*back).database, job.database);
    EXPECT_EQ(station::StationOptions(*back).databasePasswordFile, job.databasePasswordFile);
    // The records name the job file exactly as it was read.
    EXPECT_EQ(back->fileSha256, image::ImageIdentity::Of(std::span<const std::uint8_t>(
                                    reinterpret_cast<const std::uint8_t*>(ReadFile(path).data()), ReadFile(path).size()), path)
                                    .sha256);
    // Two digests travel side by side: this one is of the job file's own bytes, while `sha256` is
    // the one the job states for its image. Mixing them up would make the records name the wrong
    // file.
    EXPECT_EQ(station::StationOptions(*back).jobSha256, back->fileSha256);
    EXPECT_EQ(back->name, job.name);
    EXPECT_EQ(back->image, job.image);
    EXPECT_EQ(back->sha256, job.sha256);
    EXPECT_EQ(back->verify, job.verify);
    EXPECT_TRUE(back->readRevision);
    EXPECT_TRUE(station::StationOptions(*back).readRevision);
    EXPECT_EQ(back->record, job.record);
    ASSERT_EQ(back->fixtures.size(), job.fixtures.size());
    for (std::size_t i = 0; i < job.fixtures.size(); ++i) {
        EXPECT_EQ(back->fixtures[i].port, job.fixtures[i].port);
        EXPECT_EQ(back->fixtures[i].label, job.fixtures[i].label);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat returns in the same number. What remains must be
    // 0644: writable by its owner and readable by other accounts.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // Relative paths are written as given and resolved when read.
    job.image = "TVK.bin";
    // Clearing the record alone would make the job invalid, so the settings that depend on it go
    // with it in the next two lines, before the job is written again.
    job.record.reset();
    job.limit = job.lockoutAfter = std::nullopt;  // both kept beside the record file
    job.database = job.databasePasswordFile = std::nullopt;  // its records wait in the record file
    ASSERT_TRUE(station::WriteJob(job, path, problem)) << problem;
    EXPECT_NE(ReadFile(path).find("\"image\": \"TVK.bin\""), std::string::npos) << ReadFile(path);
    // A missing record is written out as null and not left out. The read below accepts that,
    // whereas null is refused for "read_revision".
    EXPECT_NE(ReadFile(path).find("\"record\": null"), std::string::npos) << ReadFile(path);
    EXPECT_EQ(station::ReadJob(path, problem)->image, dir.At("TVK.bin"));

    // Taken after the last good write. The three writes that follow fail for different reasons,
    // and the comparison further down shows that none of them touched the file.
    const std::string before = ReadFile(path);
    station::Job bad = job;
    // The job has three fixtures, so this is number 4. ReadJob takes "com 5" as COM5, but a job to
    // be written needs the exact spelling. The problem is about that spelling, although the port
    // would also clash with fixture 1.
    bad.fixtures.push_back({"com5", ""});
    EXPECT_FALSE(station::WriteJob(bad, path, problem));
    EXPECT_EQ(problem.rfind("cannot write the job " + path + ": fixture 4: \"port\" \"com5\" is neither", 0), 0u)
        << problem;
    bad = job;
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the "." after it cannot continue
    // one. JSON text has to be Unicode, so such a path cannot be written as it is.
    bad.image = std::string("TVK_\xE9.bin");
    EXPECT_FALSE(station::WriteJob(bad, path, problem));
    EXPECT_EQ(problem, "cannot write the job " + path + ": \"image\" is not valid UTF-8");
    // The job is valid this time; only the folder is missing. WriteJob passes on the system's
    // error and does not create the folder.
    EXPECT_FALSE(station::WriteJob(job, dir.At("no/such/folder/job.json"), problem));
    EXPECT_EQ(problem, "cannot write the job " + dir.At("no/such/folder/job.json") + ": No such file or directory");
    EXPECT_EQ(ReadFile(path), before);
    std::size_t files = 0;
    // Only the folder's direct entries are counted, and the job file should be the sole one.
    // Anything left behind by a good or a failed write would raise the count.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
}

// The README's example job is a job.
TEST(JobTest, TheReadmesExampleIsAJob) {
    const std::string readme = ReadFile(README);
    // The first JSON block in the README is the one tested, so another one placed ahead of the
    // example would be read as the job instead.
    const auto start = readme.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    // The opening mark is 8 characters long with its line break, so the search for the closing one
    // starts behind it. With `start` at 100 and `end` at 400, the job is the 292 characters from
    // 108 on.
    const auto end = readme.find("```\n", start + 8);
    ASSERT_NE(end, std::string::npos);
    testsupport::TempDir dir;
    std::string problem;
    const auto job = station::ReadJob(dir.WriteText("job.json", readme.substr(start + 8, end - start - 8)), problem);
    ASSERT_TRUE(job) << problem;
    // These two values are tied to the README's text: whoever changes the number of fixtures or
    // the record path in the example has to change them here too. The record path is relative
    // there and so leads into the temporary folder.
    EXPECT_EQ(job->fixtures.size(), 3u);
    EXPECT_EQ(job->record, dir.At("records/line3.jsonl"));
}

}  // namespace
