// The command line's accepted and refused forms.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

using app::Mode;

// One row of the table. The defaults let a row stop after the mode, and the loop reads the later
// fields only for the modes they concern.
struct Form {
    std::vector<std::string> args;
    Mode mode;
    // Compared for Download and PortProcess only, and in its normalised spelling: "Com 3" is
    // expected back as COM3 and "com16" as COM16.
    std::string port = "";
    int repeat = 1;
    std::string problem = "";  // the start of the one-line usage error
};

TEST(CommandLineTest, AcceptedAndRefusedForms) {
    // Several rows sit on a limit: a repeat of 1000000 passes, while 0 and 1000001 are refused.
    // COM1 and /dev/ttyS0 clash because COM1 resolves to that device, so that row depends on
    // RAVEZO1R_COM1 not pointing elsewhere in the environment. Rows refused for one reason are
    // otherwise well formed where the order of checks could matter, so a new row should contain a
    // single mistake.
    const Form forms[] = {
        {{}, Mode::Window},
        {{"--help"}, Mode::Help},
        {{"-h"}, Mode::Help},
        {{"--version"}, Mode::Version},
        {{"--list-ports"}, Mode::ListPorts},
        {{"--port", "COM4", "--file", "a.bin"}, Mode::Download, "COM4"},
        {{"--port=COM4", "--file=a.bin"}, Mode::Download, "COM4"},
        {{"-p", "/dev/ttyUSB0", "-f", "a.bin", "-r", "3"}, Mode::Download, "/dev/ttyUSB0", 3},
        {{"--port", "COM1", "--file", "a.bin", "--repeat", "1000000"}, Mode::Download, "COM1", 1000000},
        {{"--port", "COM1", "--file", "a.bin", "-t", "-"}, Mode::Download, "COM1"},
        {{"--port", "Com 3", "--file", "a.bin"}, Mode::Download, "COM3"},
        {{"--port", "com16", "--file", "a.bin"}, Mode::Download, "COM16"},
        {{"--port", "COM0", "--file", "a.bin"}, Mode::Usage, "", 1, "--port COM0: the ports are COM1 ... COM16"},
        {{"--port", "COM17", "--file", "a.bin"}, Mode::Usage, "", 1, "--port COM17: the ports are COM1 ... COM16"},
        {{"--bogus"}, Mode::Usage, "", 1, "Unknown option 'bogus'"},
        {{"--port", "COM1", "--repeat", "none"}, Mode::Usage, "", 1, "--repeat takes a whole number"},
        {{"--port", "COM1", "--file", "a", "--repeat", "0"}, Mode::Usage, "", 1, "--repeat takes"},
        {{"--port", "COM1", "--file", "a", "--repeat", "1000001"}, Mode::Usage, "", 1, "--repeat takes"},
        {{"--port", "COM1"}, Mode::Usage, "", 1, "a headless download needs both --port and --file"},
        {{"--file", "a", "--port"}, Mode::Usage, "", 1, "Missing value after '--port'"},
        {{"--port", "COM1", "--port", "com1", "--file", "a"}, Mode::Usage, "", 1, "--port com1 and --port COM1 name the same device"},
        {{"--port", "COM1", "--port", "/dev/ttyS0", "--file", "a"}, Mode::Usage, "", 1, "--port /dev/ttyS0 and --port COM1 name"},
        {{"--station", "--file", "a"}, Mode::Usage, "", 1, "--station needs at least one --port"},
        {{"--station", "--station", "-p", "COM1", "-f", "a"}, Mode::Usage, "", 1, "--station is given more than once"},
        {{"-p", "COM1", "-p", "COM2", "-f", "a", "-t", "-"}, Mode::Usage, "", 1, "--trace - takes a single --port"},
        {{"-p", "COM1", "-f", "a", "--port-process", "COM1"}, Mode::Usage, "", 1, "--port-process is the station's own"},
        {{"--port-process", "COM1"}, Mode::PortProcess, "COM1"},
        {{"--list-ports", "--port", "COM1"}, Mode::Usage, "", 1, "--list-ports takes no other option"},
        {{"extra"}, Mode::Usage, "", 1, "unexpected argument 'extra'"},
        {{"-p", "COM1", "-f", "a.bin", "--operator", "Ana"}, Mode::Download, "COM1"},
        {{"-p", "COM1", "-f", "a", "--operator", ""}, Mode::Usage, "", 1, "--operator is empty"},
        {{"-p", "COM1", "-f", "a", "--operator", "A\x1b[2Jna"}, Mode::Usage, "", 1, "--operator"},
        {{"-p", "COM1", "-f", "a", "--unit-id", "scan"}, Mode::Usage, "", 1, "--unit-id is for a station"},
        {{"--station", "-p", "COM1", "-f", "a", "--unit-id", "serial"}, Mode::Usage, "", 1, "--unit-id takes none, scan or remote"},
        {{"--station", "-p", "COM1", "-f", "a", "--unit-id", "remote"}, Mode::Usage, "", 1,
         "--unit-id remote needs --trigger remote"},
        {{"--job", "j.json", "--unit-id", "scan"}, Mode::Usage, "", 1, "--job and --unit-id exclude each other"},
        {{"--station", "-p", "COM1", "-f", "a", "--unit-id", "scan", "--operator", "Ana"}, Mode::Station},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form.args));
        const app::Request request = app::Parse(form.args);
        EXPECT_EQ(request.mode, form.mode) << request.problem;
        if (form.mode == Mode::Download) {
            EXPECT_EQ(request.download.port, form.port);
            // The file name is fixed here and not part of the row, so a new Download row has to
            // use a.bin too.
            EXPECT_EQ(request.download.file, "a.bin");
            EXPECT_EQ(request.download.repeat, form.repeat);
        }
        if (form.mode == Mode::PortProcess) {
            EXPECT_EQ(request.download.port, form.port);
        }
        if (form.mode == Mode::Usage) {
            // rfind with position 0 looks only at the start, so this is a prefix test and a row
            // may give just the beginning of the message. An empty prefix would match anything, so
            // a Usage row needs its problem filled in.
            EXPECT_EQ(request.problem.rfind(form.problem, 0), 0u) << request.problem;
            EXPECT_EQ(request.problem.find('\n'), std::string::npos);
        }
    }
}

TEST(CommandLineTest, SeveralPortsAndTheStation) {
    std::vector<std::string> args{"--file", "a.bin", "--station", "--quiet"};
    // The ports are COM1 up to COM16, which are different devices by default, so the full count is
    // reached without a clash between two names.
    for (int n = 1; n <= app::kMaxPorts; ++n) args.insert(args.end(), {"--port", "COM" + std::to_string(n)});
    const app::Request sixteen = app::Parse(args);
    ASSERT_EQ(sixteen.mode, Mode::Station) << sixteen.problem;
    ASSERT_EQ(sixteen.download.ports.size(), 16u);
    // The single port field repeats the first entry of the list, which the one-port download below
    // relies on as well.
    EXPECT_EQ(sixteen.download.port, "COM1");
    EXPECT_EQ(sixteen.download.ports.back(), "COM16");
    EXPECT_TRUE(sixteen.download.station);
    EXPECT_TRUE(sixteen.download.quiet);

    // The extra port is chosen so that only the count can be wrong: COM17 would be refused for its
    // range, and /dev/ttyUSB0 is already taken as COM5, whereas COM10 ends at ttyUSB5.
    args.insert(args.end(), {"--port", "/dev/ttyUSB9"});
    const app::Request seventeen = app::Parse(args);
    EXPECT_EQ(seventeen.mode, Mode::Usage);
    EXPECT_EQ(seventeen.problem, "at most 16 --port options");

    const app::Request one = app::Parse({"--port", "COM4", "--file", "a.bin"});
    EXPECT_EQ(one.mode, Mode::Download);
    // A single --port fills the list as well, so code that walks the ports needs no special case
    // for one.
    EXPECT_EQ(one.download.ports, std::vector<std::string>{"COM4"});
    EXPECT_FALSE(one.download.station);
    // Several ports without --station, and a lone port's quiet lines, are the supervisor's too.
    EXPECT_EQ(app::Parse({"-p", "COM4", "-p", "COM5", "-f", "a.bin"}).mode, Mode::Station);
    EXPECT_EQ(app::Parse({"-p", "COM4", "-f", "a.bin", "--quiet"}).mode, Mode::Station);
}

// A job fixes the ports, the image, verify and the record: the command line
// may add only how the station shows itself (--quiet) and the trace.
TEST(CommandLineTest, AJobTakesOnlyWhatItLeavesOpen) {
    const app::Request job = app::Parse({"--job", "line3/job.json", "--quiet", "--trace", "wire.txt"});
    ASSERT_EQ(job.mode, Mode::Job) << job.problem;
    EXPECT_EQ(job.job, "line3/job.json");
    EXPECT_TRUE(job.download.quiet);
    EXPECT_EQ(job.download.trace, "wire.txt");
    // --station adds nothing to a job and is accepted beside it; the mode stays Job.
    EXPECT_EQ(app::Parse({"--job=j.json", "--station"}).mode, Mode::Job);

    // The second row puts --port before --job and expects the same message, so the wording does
    // not follow the order of the arguments. The SHA-256 value has the full 64 hex digits, which
    // leaves the conflict with --job as the reason for the refusal. An empty job name and a
    // missing one are told apart by their messages.
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } refused[] = {
        {{"--job", "j.json", "--port", "COM5"}, "--job and --port exclude each other: the job names the fixtures' ports"},
        {{"-p", "COM5", "--job", "j.json"}, "--job and --port exclude each other"},
        {{"--job", "j.json", "-f", "a.bin"}, "--job and --file exclude each other: the job names the image"},
        {{"--job", "j.json", "--verify"}, "--job and --verify exclude each other"},
        {{"--job", "j.json", "--no-verify"}, "--job and --no-verify exclude each other"},
        {{"--job", "j.json", "--record", "r.jsonl"}, "--job and --record exclude each other"},
        {{"--job", "j.json", "--expect-sha256", std::string(64, 'a')}, "--job and --expect-sha256 exclude each other"},
        {{"--job", "j.json", "--expect-checksum", "ABCD"}, "--job and --expect-checksum exclude each other"},
        {{"--job", "j.json", "--repeat", "2"}, "--job and --repeat exclude each other"},
        {{"--job", "j.json", "--trace", "-"}, "--job takes --trace FILE, not -"},
        {{"--job", "j.json", "--job", "k.json"}, "--job is given more than once"},
        {{"--job", ""}, "--job needs a job file"},
        {{"--job"}, "Missing value after '--job'"},
        {{"--list-ports", "--job", "j.json"}, "--list-ports takes no other option"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const app::Request request = app::Parse(c.args);
        EXPECT_EQ(request.mode, Mode::Usage);
        EXPECT_EQ(request.problem.rfind(c.problem, 0), 0u) << request.problem;
    }
}

// --window opens the station's window: on a station's ports, on a job, or
// on the setup panel; never the single-reader window.
TEST(CommandLineTest, TheStationWindow) {
    const struct {
        std::vector<std::string> args;
        Mode mode;
        // Empty for the accepted rows, where the loop does not look at it.
        std::string problem = "";
    } forms[] = {
        {{"--station", "--window"}, Mode::StationWindow},
        {{"--window", "--station", "--no-verify"}, Mode::StationWindow},
        {{"--station", "--window", "-p", "COM5", "-p", "COM6", "-f", "a.bin"}, Mode::StationWindow},
        {{"--job", "j.json", "--window"}, Mode::JobWindow},
        {{"--window"}, Mode::Usage, "--window is the station's window: give --station or --job with it"},
        {{"--window", "-p", "COM5", "-f", "a.bin"}, Mode::Usage, "--window is the station's window"},
        {{"--station", "--window", "--quiet", "-p", "COM5", "-f", "a.bin"}, Mode::Usage,
         "--quiet is for a station in a terminal"},
        {{"--job", "j.json", "--window", "--quiet"}, Mode::Usage, "--quiet is for a station in a terminal"},
        {{"--station", "--window", "-p", "COM5"}, Mode::Usage, "a headless download needs both --port and --file"},
        {{"--station", "--window", "--window"}, Mode::Usage, "--window is given more than once"},
        {{"--list-ports", "--window"}, Mode::Usage, "--list-ports takes no other option"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form.args));
        const app::Request request = app::Parse(form.args);
        EXPECT_EQ(request.mode, form.mode) << request.problem;
        if (form.mode == Mode::Usage) {
            EXPECT_EQ(request.problem.rfind(form.problem, 0), 0u) << request.problem;
        }
        // Without a port: the setup panel, with its verify.
        if (form.mode == Mode::StationWindow && request.download.ports.empty()) {
            // The expected verify is derived from the last argument, so a row for the setup panel
            // must put --no-verify at the end. The first row ends with --window and expects true,
            // the second expects false.
            EXPECT_EQ(request.download.verify, form.args.back() != "--no-verify");
        }
        if (form.mode == Mode::StationWindow && !request.download.ports.empty()) {
            EXPECT_TRUE(request.download.station);
            // The one row of this kind names COM5 and COM6; another row with ports would have to
            // name two as well.
            EXPECT_EQ(request.download.ports.size(), 2u);
        }
    }
    // No arguments at all open the single-reader window, while --window alone is a usage error, so
    // the two must not be treated as the same request.
    EXPECT_EQ(app::Parse({}).mode, Mode::Window);
    EXPECT_EQ(app::Parse({"--station", "-p", "COM5", "-f", "a.bin"}).mode, Mode::Station);
}

TEST(CommandLineTest, APathIsPassedOnByteForByte) {
    // The lone 0xE9 is not valid UTF-8, while 0xC3 0xA9 is, so a conversion in either direction
    // would change one of them. The dot also ends the last hex escape: a hex digit such as b right
    // after \xA9 would be read as part of it.
    const std::string path = "/tmp/TVK_\xE9\xC3\xA9.bin";  // not all of it UTF-8
    const app::Request request = app::Parse({"--port", "COM1", "--file", path});
    EXPECT_EQ(request.download.file, path);
}

// The serial is read whole, up to the largest a record carries exactly.
// --database goes with a station and its record file, without a password;
// --history reads a database or a record file.
TEST(CommandLineTest, TheDatabaseAndAUnitsHistory) {
    const app::Request station =
        app::Parse({"--station", "--port", "COM5", "--file", "a.bin", "--record", "u.jsonl", "--database", "host=db dbname=t"});
    ASSERT_EQ(station.mode, Mode::Station) << station.problem;
    EXPECT_EQ(station.download.database, "host=db dbname=t");
    // The blank belongs to the identity: the argument arrives as one string and must not be split
    // or trimmed at it.
    const app::Request history = app::Parse({"--history", "SN 12", "--record", "u.jsonl"});
    ASSERT_EQ(history.mode, Mode::History) << history.problem;
    EXPECT_EQ(history.history, "SN 12");
    EXPECT_EQ(history.download.record, "u.jsonl");
    // The same option that a station accepts only together with --record stands alone here,
    // because a history reads from one source.
    EXPECT_EQ(app::Parse({"--history", "1000", "--database", "dbname=t"}).download.database, "dbname=t");
    // The --history rows cover no source, both sources and a foreign option, so exactly one source
    // is required. The password is given once as a keyword and once inside a URL, as PostgreSQL
    // accepts both forms of connection string.
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } refused[] = {
        {{"--station", "--port", "COM5", "--file", "a.bin", "--database", "dbname=t"}, "--database needs --record FILE"},
        {{"--port", "COM5", "--file", "a.bin", "--record", "u.jsonl", "--database", "dbname=t"}, "--database is for a station"},
        {{"--station", "--port", "COM5", "--file", "a.bin", "--record", "u.jsonl", "--database", "dbname=t password=Pw-9"},
         "--database: the database's connection string holds a password"},
        {{"--job", "j.json", "--database", "dbname=t"}, "--job and --database exclude each other"},
        {{"--history", "1000"}, "--history takes --database CONNINFO or --record FILE"},
        {{"--history", "1000", "--record", "u.jsonl", "--database", "dbname=t"}, "--history takes"},
        {{"--history", "1000", "--record", "u.jsonl", "--station"}, "--history takes"},
        {{"--history", "", "--record", "u.jsonl"}, "--history needs a unit's identity or serial"},
        {{"--history", "1000", "--database", "postgresql://u:Pw-9@db/t"}, "--database: the database's connection string holds"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const app::Request request = app::Parse(c.args);
        EXPECT_EQ(request.mode, Mode::Usage);
        EXPECT_EQ(request.problem.rfind(c.problem, 0), 0u) << request.problem;
        // The refusal may say that a password is there but must not quote it, since the text goes
        // to the user's screen. The check runs on every row and has something to find only in
        // those whose arguments contain Pw-9.
        EXPECT_EQ(request.problem.find("Pw-9"), std::string::npos) << request.problem;
    }
}

TEST(CommandLineTest, ReleaseSerialTakesASerialAndItsJob) {
    // This is 2^53 - 1, the top of the range in which a double holds each whole number exactly. A
    // parser that went through a smaller or rounded type would return another value.
    const app::Request request = app::Parse({"--release-serial", "9007199254740991", "--job", "j.json"});
    ASSERT_EQ(request.mode, Mode::ReleaseSerial) << request.problem;
    EXPECT_EQ(request.releaseSerial, 9007199254740991u);
    EXPECT_EQ(request.job, "j.json");
    // Zero is a serial like any other and must not be taken for a missing one; the options may
    // also come in the other order and in the form with an equals sign.
    EXPECT_EQ(app::Parse({"--job=j.json", "--release-serial=0"}).releaseSerial, 0u);
    // The first number does not fit 64 bits and has to be refused, not wrapped or cut to some
    // other unit's serial. The second row adds an option that has no place here, and the third
    // gives a port where the job is required.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--release-serial", "99999999999999999999999", "--job", "j.json"},
             {"--release-serial", "1", "--job", "j.json", "--window"},
             {"--release-serial", "1", "--port", "COM5"}}) {
        const app::Request refused = app::Parse(args);
        EXPECT_EQ(refused.mode, Mode::Usage) << args[1];
        EXPECT_EQ(refused.problem.rfind("--release-serial takes", 0), 0u) << refused.problem;
    }
}

}  // namespace
