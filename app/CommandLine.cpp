/*
 * Turns the program's arguments into one Request: the mode to run in, the options that mode needs,
 * or a one-line problem. Parse feeds the arguments to a QCommandLineParser and then settles the
 * modes from the narrowest to the broadest. The one-shot modes return early, a job comes next, and
 * a window, a station or a plain download is what remains. A combination that makes no sense is
 * turned down through Usage, which starts from a fresh Request, so half-filled options never
 * travel with a problem. No state is kept between calls.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cctype>

#include "records/database/ConnInfo.h"
#include "serial/Comm.h"
#include "serial/PortName.h"
#include "station/UnitNames.h"
#include "station/serials/SerialPlan.h"
#include "station/service/Endpoint.h"

namespace app {
namespace {

// The raw string carries the delimiter "usage" because the text itself contains a closing
// parenthesis followed by a quote, as in "(Error: 11)", which would end a plain raw literal.
// Limits such as 1000000 downloads and 16 fixtures are typed in by hand here, so a change to
// kMaxRepeat or kMaxPorts has to be repeated in this text.
constexpr const char* kUsage = R"usage(Usage: ravezo1r [--verify]
  or:  ravezo1r --port PORT --file IMAGE [--repeat N] [--trace FILE|-] [--verify] [--record FILE] ...
  or:  ravezo1r --station --port PORT [--port PORT ...] --file IMAGE [--no-verify] [--record FILE] ...
  or:  ravezo1r --port PORT --port PORT [--port PORT ...] --file IMAGE ...
  or:  ravezo1r --job FILE [--quiet] [--trace FILE]
  or:  ravezo1r --station --window [--port PORT ... --file IMAGE ...]
  or:  ravezo1r --job FILE --window
  or:  ravezo1r --release-serial N --job FILE
  or:  ravezo1r --list-ports
  or:  ravezo1r --help
  or:  ravezo1r --version

Without options: the download window. Choose the reader's port, press "Load
File" to pick a raw firmware image (1 ... 262144 bytes) and "Auto Run" to
download it.

Headless download (the same window and handlers on Qt's offscreen platform):
  -p, --port PORT   COM1 ... COM16 (any case, also "Com 3"), picked as in the
                    port list, or a device path such as /dev/serial/by-id/...
  -f, --file IMAGE  the image, loaded as "Load File" loads it
  -r, --repeat N    downloads to run, 1 ... 1000000: "Continue?" is answered
                    Yes until N have run, then No (default 1)
  -t, --trace FILE  write every byte written and received, with time stamps,
                    in hex and text; "-" for standard output; with several
                    --port, port n (in their order, from 1) writes FILE.n
  --verify          after the programming, ask the reader for its checksum
                    ("Checksum verifying...") and fail the download unless it
                    is the image's; also for the window: ravezo1r --verify
  --expect-checksum HHHH, --expect-sha256 HEX
                    refuse an image whose checksum or SHA-256 differs (exit 3,
                    nothing sent)
  --record FILE     append one JSON line per download (JSON Lines): time,
                    port, device, image, size, checksum, sha256, result,
                    status, failed step, verified, blocks, resends, bytes
  Prints one line per status change ("ok" or "fail" for blue or red), the
  gauge a few times a second, and every error box as "error: TEXT".
  Exit codes: 0 every download ended with "Download Complete"; 1 a step
  ended in a red status; 2 bad usage; 3 an error box ended it (port or file)
  or a record could not be written; 128 + n stopped by signal n (SIGINT,
  SIGTERM, SIGHUP), the port released.

Production station (up to 16 fixtures, one --port each; each port has a
process of its own, watched by this one):
  --station         every fixture loops: wait until its port opens (a device
                    not there is waited for; a port that does not open
                    otherwise is a port error, shown with its reason and a
                    hint and tried again every second), wait for a unit ("m"
                    every 150 ms until "^"), download and verify it, then
                    "remove the unit" until the fixture was seen empty (its
                    device gone, or 0.5 s of probes unanswered). A record
                    that cannot be written holds every fixture until it can.
                    Stop with Ctrl-C or SIGTERM.
  --no-verify       do not check each unit against the reader's checksum (a
                    station verifies every unit unless told not to)
  --quiet           only the units' results, errors, warnings and the summary
  --window          the station in a window: a tile per fixture (its state in
                    large words, PASS or FAIL with the reason, its counts),
                    the image and the live totals, Start and Stop (Stop lets
                    the downloads in flight finish; a second Stop interrupts
                    them). Without --port: the setup panel (image, fixtures,
                    verify, record file, "Save job...").
  On a terminal: a live table (the image, one row per fixture with its
  state, gauge, counts and the reason of its last failure, and the totals);
  under 60 columns, with TERM=dumb or not on a terminal: one line per event,
  each with its time (ISO 8601, UTC) and fixture. NO_COLOR turns colour off.
  Figures, live and in the summary, per fixture and in total (the summary is
  also one JSON line with "summary": true in the --record file):
    units           downloads that ended complete, failed or error
    passed, failed  units complete; units failed or error
    interrupted     downloads stopped by a signal, which are no units
    yield           passed / units
    mean cycle      from the end of the fixture's unit before (or the
                    start) to the end of this one, over its units
    units/hour      units / hours since the station started
    check fixture   a warning after 3 failed units in a row, until one passes
  Exit codes of a station: 128 + n stopped by signal n while a download was
  in flight; otherwise 3 a record could not be written, else 1 a unit
  failed, else 0. Several --port without --station: the worst of the ports'
  codes (128 + n, 3, 2, 1, 0).

Who and what (a station's options; a job names where identities come from):
  --operator NAME   who runs it: every record line and the summary name
                    the operator (the station window asks at Start)
  --unit-id none|scan|remote
                    where each unit's identity (its record's "unit") comes
                    from: none (the default); scan: a unit found waits (SCAN
                    UNIT) until its label is scanned or typed (in a terminal:
                    one line on standard input; a line beginning with "/" is
                    a command: /clear drops a scan kept for the next unit),
                    the fixture that has waited longest first; remote: the
                    START command's unit=ID (needs --trigger remote). A unit
                    that passed already in the record file is refused.

A job (prepared by an engineer, run by an operator as it stands):
  --job FILE        run the station that the job file describes (JSON: its
                    name, the image and the image's SHA-256, verify, the
                    record file, and each fixture's port and label; relative
                    paths from the job file's folder). The job fixes what
                    --port, --file, --verify, --no-verify, --record,
                    --expect-checksum, --expect-sha256 and --repeat would give:
                    none of them goes with --job (exit 2). A job file that
                    cannot be read or is not a valid job, an image that cannot
                    be read or whose SHA-256 is not the job's are refused
                    before anything is sent (exit 3).

Serial numbers (a job's "serial": each unit's serial written into its image;
its "ledger": every serial issued, and what became of it):
  --release-serial N
                    with --job FILE: give serial N, issued to a unit whose
                    download never ended (a crash: the serial is in doubt,
                    never issued again by itself), back to the job's pool,
                    once the unit is known not to carry it. Refused while a
                    station holds the ledger, and for a serial not in doubt
                    (exit 3); says what it did (exit 0).

Records in a PostgreSQL database (a station's options; a job names them):
  --database CONNINFO
                    a station's records also go to this database (a libpq
                    connection string or URI, without a password: the
                    password comes from PGPASSFILE or ~/.pgpass, or a job's
                    "database_password_file"); needs --record FILE, where
                    each record waits, and in its spool FILE.spool.jsonl,
                    until the database committed it. A database that is away
                    holds up no fixture; one of a newer schema is refused at
                    the start (exit 3)
  --history UNIT    with --database CONNINFO or --record FILE: every record
                    of the unit (its identity or serial), oldest first, one
                    line each; exit 0 when one was found, 1 when none

The station on the line's network (a station's options; a job names them):
  --listen [ADDRESS:]PORT
                    serve a live page, a JSON API (/api/v1/), an event stream
                    and metrics (/metrics) over HTTP from the station, on
                    loopback unless an address is given; commands over it
                    need the station's token (its file is printed at start)
  --control [ADDRESS:]PORT
                    a line protocol for test equipment on a port of its own:
                    AUTH TOKEN, START n [unit=ID], HOLD n, RESUME n, STOP,
                    RESULT n, EVENTS
  --trigger auto|remote
                    auto (the default): a unit that answers is flashed;
                    remote: a unit found waits (ready for start) until a
                    START command for its fixture
  Beyond loopback commands go over TLS only (a job names the certificate and
  key); without them the service serves reading only. A port that cannot be
  bound is refused at the start (exit 3).

  --list-ports      COM1 ... COM16: the device each resolves to, whether it
                    exists, what it is, whether you may open it and who holds
                    it; then the serial devices no COM port reaches, each with
                    the RAVEZO1R_COM<n>=... line that maps it
  --version         the tool's version

A station policy (/etc/ravezo1r/station.json, written by root) may limit what
runs: only the approved jobs of its folder for operators, no setup of one's
own, no single downloads, a named operator (see the README).

Ports: COM1 ... COM4 open /dev/ttyS0 ... 3, COM5 ... COM10 /dev/ttyUSB0 ... 5 and
COM11 ... COM16 /dev/ttyACM0 ... 5, unless the environment variable
RAVEZO1R_COM<n> names another device (for example RAVEZO1R_COM5=/dev/ttyUSB3;
for a fixture, the adapter's name under /dev/serial/by-id is stable).
A port that another program has open is refused with "Error accessing
specified device (Error: 16)", one that another program has locked with
"(Error: 11)"; the hint names the program and its pid.
)usage";

// Arguments are bytes (a path need not be UTF-8): each byte goes through the
// parser as one character and comes back unchanged.
QString Latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// The way back from Latin1: each character from 0 to 255 becomes the byte of that value. A UTF-8
// "é" on the command line is the bytes C3 A9, passes the parser as two characters and leaves here
// as C3 A9 again. The length is passed explicitly, so the copy does not depend on a terminating
// zero.
std::string Bytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Builds the refusal from a new Request, not from the one being filled, so the caller gets the
// mode and the message with every other field at its default.
Request Usage(std::string problem) {
    Request request;
    request.mode = Mode::Usage;
    request.problem = std::move(problem);
    return request;
}

// --history UNIT with --database CONNINFO or --record FILE and nothing else.
Request HistoryRequest(const QCommandLineParser& parser, const QCommandLineOption& history,
                       const QCommandLineOption& database, const QCommandLineOption& record) {
    // optionNames lists an option once per occurrence, so a size of 2 leaves room for --history
    // and one companion, with no repeats. The comparison of the two isSet calls is true when both
    // or neither are given, and so demands exactly one source.
    if (parser.optionNames().size() != 2 || parser.isSet(database) == parser.isSet(record))
        return Usage("--history takes --database CONNINFO or --record FILE, and no other option");
    Request request;
    request.mode = Mode::History;
    request.history = Bytes(parser.value(history));
    // "--history=" parses as an option with an empty value, so being set is not enough and the
    // text has to be tested as well.
    if (request.history->empty()) return Usage("--history needs a unit's identity or serial");
    if (parser.isSet(database)) {
        request.download.database = Bytes(parser.value(database));
        // ConnInfoProblem hands back a message when it objects to the connection string and
        // nothing otherwise. The string is stored first, but a refusal drops this request together
        // with it.
        if (const auto wrong = records::database::ConnInfoProblem(*request.download.database))
            return Usage("--database: " + *wrong);
    } else {
        request.download.record = Bytes(parser.value(record));
        if (request.download.record->empty()) return Usage("--record needs a file");
    }
    return request;
}

// Writes value only on success; on false the caller's number is untouched. The range is tested on
// the 64-bit number before the cast to int, so 4294967297 is refused and does not shrink to 1.
// With kMaxRepeat at 1000000, "1000000" passes while "0", "1000001" and "12x" fail. Qt would
// accept "+5", which is why a leading plus is tested separately.
bool ParseCount(const QString& text, int& value) {
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok, 10);
    if (!ok || text.startsWith(QLatin1Char('+')) || n < 1 || n > kMaxRepeat) return false;
    value = static_cast<int>(n);
    return true;
}

// Demands the exact length as well as the digits, so neither "1A2" nor "0x1A" passes for four
// digits. The cast to unsigned char is needed because isxdigit is undefined for the negative
// values a plain char can hold, and arguments may contain bytes above 127.
bool IsHex(const std::string& text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Takes its argument by value and changes that copy, so the caller's string stays as it was. The
// inner cast keeps toupper within the range it is defined for.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Counterpart of Upper, for the SHA-256, which is kept in lower case while the checksum is kept in
// upper case.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// --release-serial N --job FILE, and nothing else: an engineer's one-shot
// command on the job's ledger.
Request ReleaseSerialRequest(const QCommandLineParser& parser, const QCommandLineOption& release,
                             const QCommandLineOption& job) {
    const QStringList names = parser.optionNames();
    // Counting the names also catches a repeat: "--release-serial 5 --job a --job b" has three
    // entries and is refused here. Parse therefore calls this function before its own search for
    // repeated options.
    if (names.size() != 2 || !parser.isSet(job))
        return Usage("--release-serial takes --job FILE and no other option");
    const std::string text = Bytes(parser.value(release));
    Request request;
    // The optional has to hold a value before the loop, which reads and updates it through the
    // dereference.
    request.releaseSerial = 0;
    // Builds the number digit by digit: "42" goes from 0 to 4 to 42. The limit is tested before
    // each multiplication, so a long run of digits is refused soon after it passes kMaxSerial and
    // does not go on growing. A sign, a space or a letter fails the digit test.
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || *request.releaseSerial > station::serials::kMaxSerial)
            return Usage("--release-serial takes a serial, a whole number from 0 to " +
                         std::to_string(station::serials::kMaxSerial));
        *request.releaseSerial = *request.releaseSerial * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The loop tests the total only before it takes another digit, so the total after the last
    // digit still has to be compared here. Empty text never enters the loop and would otherwise
    // count as serial 0, which is a valid serial.
    if (text.empty() || *request.releaseSerial > station::serials::kMaxSerial)
        return Usage("--release-serial takes a serial, a whole number from 0 to " +
                     std::to_string(station::serials::kMaxSerial));
    request.job = Bytes(parser.value(job));
    if (request.job->empty()) return Usage("--job needs a job file");
    request.mode = Mode::ReleaseSerial;
    return request;
}

}  // namespace

// Returns a pointer to a string literal: it stays valid for the whole run and must not be freed.
const char* UsageText() { return kUsage; }

// The order of the blocks is part of the behaviour. Self-contained modes return before the general
// rules apply, and later blocks read fields that earlier ones filled: the trigger looks at the
// endpoints, the database at the record file, and the single port at the normalised list. Moving a
// block can change which message a wrong combination gets, or let it through.
Request Parse(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    // With compacted short options "-r5" means --repeat 5. It also means that "-file" is read as
    // -f with the value "ile", so long names need their two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // The short name comes first and the long one last, because the messages below take
    // names().back() to print "--port" and not "--p". The empty middle argument is Qt's
    // description, unused since the help text is kUsage. The third argument, the value's name, is
    // what makes the option take a value.
    const QCommandLineOption port({"p", "port"}, {}, "PORT");
    const QCommandLineOption file({"f", "file"}, {}, "IMAGE");
    const QCommandLineOption repeat({"r", "repeat"}, {}, "N");
    const QCommandLineOption trace({"t", "trace"}, {}, "FILE");
    // Without a value name this is a plain flag: it can be set but has no value, which is why
    // repeated flags are counted in another way further down.
    const QCommandLineOption verify("verify");
    const QCommandLineOption expectChecksum("expect-checksum", {}, "HHHH");
    const QCommandLineOption expectSha256("expect-sha256", {}, "HEX");
    const QCommandLineOption record("record", {}, "FILE");
    const QCommandLineOption station("station");
    const QCommandLineOption quiet("quiet");
    const QCommandLineOption noVerify("no-verify");
    const QCommandLineOption job("job", {}, "FILE");
    const QCommandLineOption window("window");
    const QCommandLineOption listen("listen", {}, "[ADDRESS:]PORT");
    const QCommandLineOption control("control", {}, "[ADDRESS:]PORT");
    const QCommandLineOption trigger("trigger", {}, "auto|remote");
    const QCommandLineOption operatorName("operator", {}, "NAME");
    const QCommandLineOption unitId("unit-id", {}, "none|scan|remote");
    const QCommandLineOption database("database", {}, "CONNINFO");
    const QCommandLineOption history("history", {}, "UNIT");
    // A station's port: started by its supervisor, which gives it what to
    // run on its control pipe; the port is there for `ps` and for the holder
    // hints of another program.
    const QCommandLineOption portProcess("port-process", {}, "PORT");
    const QCommandLineOption listPorts("list-ports");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    // An option missing from these lists is unknown to the parser and ends as a parse error. The
    // local objects stay in use afterwards as the keys for isSet, value and values.
    parser.addOptions({port, file, repeat, trace, verify, noVerify, expectChecksum, expectSha256, record, station, quiet,
                       job, window, listen, control, trigger, operatorName, unitId, portProcess, listPorts, help,
                       version});
    const QCommandLineOption releaseSerial("release-serial", {}, "N");
    parser.addOption(releaseSerial);
    parser.addOptions({database, history});

    // QCommandLineParser treats the first entry as the program's name and skips it. Without this
    // entry the first real argument would be lost.
    QStringList args{QStringLiteral("ravezo1r")};
    for (const std::string& argument : arguments) args << Latin1(argument);
    // parse only reports a failure, where Qt's process would print a message and exit by itself.
    // An unknown option or a missing value thus becomes a Usage request like any other refusal.
    // This comes ahead of --help, so "--help --bogus" is a usage problem.
    if (!parser.parse(args)) return Usage(Bytes(parser.errorText()));
    if (!parser.positionalArguments().isEmpty())
        return Usage("unexpected argument '" + Bytes(parser.positionalArguments().front()) + "'");

    // Starts in Mode::Window, the answer when no option leads elsewhere.
    Request request;
    // Help and then version win over whatever else was given, before combinations are examined:
    // "--help --station" shows the help though the station has no port.
    if (parser.isSet(help)) {
        request.mode = Mode::Help;
        return request;
    }
    if (parser.isSet(version)) {
        request.mode = Mode::Version;
        return request;
    }
    if (parser.isSet(portProcess)) {
        // front() is reached only when the option is set, so there is at least one value. The
        // count of 1 refuses a second --port-process as well as any other option.
        if (parser.optionNames().size() != 1 || parser.values(portProcess).front().isEmpty())
            return Usage("--port-process is the station's own, with a port and no other option");
        request.mode = Mode::PortProcess;
        request.download.port = Bytes(parser.value(portProcess));
        return request;
    }
    if (parser.isSet(releaseSerial)) return ReleaseSerialRequest(parser, releaseSerial, job);
    // For a repeated option value() returns the last one, so "--file a --file b" would silently
    // run b. --port is left out of the list because it may be repeated.
    for (const QCommandLineOption* once :
         {&file, &repeat, &trace, &expectChecksum, &expectSha256, &record, &job, &listen, &control, &trigger,
          &operatorName, &unitId, &database, &history}) {
        if (parser.values(*once).size() > 1)
            return Usage("--" + Bytes(once->names().back()) + " is given more than once");
    }
    // Flags have no values to count, so their occurrences are counted among the option names
    // instead. This works with the long name alone because none of the five has a short form.
    for (const char* flag : {"verify", "no-verify", "station", "quiet", "window"}) {
        if (parser.optionNames().count(QLatin1String(flag)) > 1)
            return Usage(std::string("--") + flag + " is given more than once");
    }
    // True for much more than a download: a station, a job and the network options count too.
    // --verify, --no-verify and --window are left out on purpose, since --verify alone still means
    // the download window. That is why the --list-ports test below has to name those three itself.
    const bool download = parser.isSet(port) || parser.isSet(file) || parser.isSet(repeat) || parser.isSet(trace) ||
                          parser.isSet(expectChecksum) || parser.isSet(expectSha256) || parser.isSet(record) ||
                          parser.isSet(station) || parser.isSet(quiet) || parser.isSet(job) || parser.isSet(listen) ||
                          parser.isSet(control) || parser.isSet(trigger) || parser.isSet(operatorName) ||
                          parser.isSet(unitId) || parser.isSet(database);
    // Placed after the search for repeats, so "--history A --history B" is told about the
    // repetition and not about a missing source.
    if (parser.isSet(history)) return HistoryRequest(parser, history, database, record);
    if (parser.isSet(listPorts)) {
        if (download || parser.isSet(verify) || parser.isSet(noVerify) || parser.isSet(window))
            return Usage("--list-ports takes no other option");
        request.mode = Mode::ListPorts;
        return request;
    }
    // A reference into request: what is written through options from here on is returned with it,
    // unless a refusal replaces the whole request.
    records::RunOptions& options = request.download;
    // Who runs it: any run's records name the operator.
    if (parser.isSet(operatorName)) {
        // Handled before the job branch because a job accepts --operator too, while most other
        // settings are refused there. IdentityProblem gets the option's name for its message.
        options.operatorName = Bytes(parser.value(operatorName));
        if (const auto wrong = station::IdentityProblem("--operator", *options.operatorName)) return Usage(*wrong);
    }
    if (parser.isSet(job)) {
        // What the job fixes is not for the command line to change: the
        // operator runs the job as the engineer prepared it.
        const struct {
            const QCommandLineOption& option;
            const char* why;
        } fixed[] = {
            {port, "the job names the fixtures' ports"},
            {file, "the job names the image"},
            {verify, "the job says whether units are verified"},
            {noVerify, "the job says whether units are verified"},
            {record, "the job names the record file"},
            {expectChecksum, "the job gives the image's SHA-256"},
            {expectSha256, "the job gives the image's SHA-256"},
            {repeat, "a job's fixtures each take units until the station is stopped"},
            {listen, "the job names its service (\"listen\")"},
            {control, "the job names its control port (\"control\")"},
            {trigger, "the job names its trigger (\"trigger\")"},
            {unitId, "the job says where each unit's identity comes from (\"unit_id\")"},
            {database, "the job names its database (\"database\")"},
        };
        // The first match in the table decides the message, so with both --port and --file only
        // --port is named. --station is not in the table: it is accepted beside --job and changes
        // nothing, as options.station is set to true below in any case.
        for (const auto& f : fixed)
            if (parser.isSet(f.option))
                return Usage("--job and --" + Bytes(f.option.names().back()) + " exclude each other: " + f.why);
        request.job = Bytes(parser.value(job));
        if (request.job->empty()) return Usage("--job needs a job file");
        if (parser.isSet(trace)) {
            options.trace = Bytes(parser.value(trace));
            if (*options.trace == "-") return Usage("--job takes --trace FILE, not - (standard output shows the station)");
        }
        options.quiet = parser.isSet(quiet);
        options.station = true;
        if (parser.isSet(window) && options.quiet)
            return Usage("--quiet is for a station in a terminal, not with --window");
        // The job branch ends here and skips the rules below, which deal with ports, files and
        // services that a job has just refused on the command line.
        request.mode = parser.isSet(window) ? Mode::JobWindow : Mode::Job;
        return request;
    }
    // Comes after the job branch, where each of the two flags has its own explanation.
    if (parser.isSet(verify) && parser.isSet(noVerify)) return Usage("--verify and --no-verify exclude each other");
    if (parser.isSet(unitId)) {
        if (!parser.isSet(station)) return Usage("--unit-id is for a station: give --station with it");
        // ParseUnitId also knows a source named Serial, so a successful parse is not enough: that
        // one is turned away with the unknown words.
        const auto source = records::ParseUnitId(Bytes(parser.value(unitId)));
        // Serial numbers need the job's plan of them (where, how, which).
        if (!source || *source == records::UnitIdSource::Serial)
            return Usage("--unit-id takes none, scan or remote (serial numbers come with a job's \"serial\")");
        options.unitId = *source;
    }
    for (const QCommandLineOption* service : {&listen, &control, &trigger})
        if (parser.isSet(*service) && !parser.isSet(station))
            return Usage("--" + Bytes(service->names().back()) + " is for a station: give --station with it");
    // Pairs each option with the field it fills, so both endpoints go through the same check. The
    // field is assigned before ParseEndpoint because the test and the message both read the text
    // through it. Only the verdict and the problem are used here; the endpoint stays stored as
    // text. The first element spells out std::pair so that the list's type can be deduced.
    for (const auto& [option, target] : {std::pair{&listen, &options.listen}, {&control, &options.control}}) {
        if (!parser.isSet(*option)) continue;
        std::string problem;
        *target = Bytes(parser.value(*option));
        if (!station::service::ParseEndpoint(**target, problem))
            return Usage("--" + Bytes(option->names().back()) + " " + **target + ": " + problem);
    }
    if (parser.isSet(trigger)) {
        const std::string value = Bytes(parser.value(trigger));
        if (value != "auto" && value != "remote") return Usage("--trigger takes auto or remote");
        // Has to follow the endpoint loop, as the next test looks at options.listen and
        // options.control. "--trigger remote" with neither is refused because no start command
        // could reach the station.
        options.remoteTrigger = value == "remote";
        if (options.remoteTrigger && !options.listen && !options.control)
            return Usage("--trigger remote needs --listen or --control: the start comes over the network");
    }
    // Depends on the trigger stored just above: "--unit-id remote --trigger auto" is refused,
    // since no START command would bring an identity.
    if (options.unitId == records::UnitIdSource::Remote && !options.remoteTrigger)
        return Usage("--unit-id remote needs --trigger remote: the identity comes with the start command");
    // A first value from the flag alone. The station's rule, to verify unless told not to, is
    // applied later in two places: for the setup panel and for a station with ports.
    options.verify = parser.isSet(verify);
    if (parser.isSet(window)) {
        if (!parser.isSet(station)) return Usage("--window is the station's window: give --station or --job with it");
        if (parser.isSet(quiet)) return Usage("--quiet is for a station in a terminal, not with --window");
        // No port: the setup panel chooses the fixtures and the image.
        if (!parser.isSet(port) && !parser.isSet(file)) {
            // This path returns before the station's default further down, so the same rule is
            // applied here.
            options.verify = !parser.isSet(noVerify);
            request.mode = Mode::StationWindow;
            return request;
        }
    }
    // Only a bare start or the verify flags get this far without a download option. --verify goes
    // to the window with options.verify set, while --no-verify is refused.
    if (!download) {
        if (parser.isSet(noVerify)) return Usage("--no-verify is for a headless download or a station");
        return request;
    }

    if (parser.isSet(repeat) && !ParseCount(parser.value(repeat), options.repeat))
        return Usage("--repeat takes a whole number from 1 to " + std::to_string(kMaxRepeat));
    // Tested before the general rule so that a station without a port gets a message of its own. A
    // station with a port but no image is caught by the next line.
    if (parser.isSet(station) && !parser.isSet(port)) return Usage("--station needs at least one --port");
    if (!parser.isSet(port) || !parser.isSet(file)) return Usage("a headless download needs both --port and --file");
    // values() keeps the order of the command line, which numbers the FILE.n traces and makes the
    // first port options.port.
    for (const QString& value : parser.values(port)) options.ports.push_back(Bytes(value));
    // Bounding the list first also bounds the comparison of pairs below: 16 ports make at most 120
    // pairs.
    if (options.ports.size() > static_cast<std::size_t>(kMaxPorts))
        return Usage("at most " + std::to_string(kMaxPorts) + " --port options");
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        if (options.ports[i].empty()) return Usage("--port needs a port name or a device path");
        // "COM3", "com3" and the window's own "Com 3" are the same port.
        if (const std::optional<unsigned long> number = serial::ParseComName(options.ports[i])) {
            // A name that yields no COM number, such as a device path, skips the range test.
            if (!serial::IsComPort(*number))
                return Usage("--port " + options.ports[i] + ": the ports are COM" + std::to_string(serial::kFirstComPort) +
                             " ... COM" + std::to_string(serial::kLastComPort));
        }
        // Compares each port with the earlier ones only, so a pair is tested once: for three ports
        // 1-0, 2-0 and 2-1. SameDevice decides instead of string equality, because one port can be
        // spelled in several ways.
        for (std::size_t j = 0; j < i; ++j) {
            if (serial::SameDevice(options.ports[i], options.ports[j]))
                return Usage("--port " + options.ports[i] + " and --port " + options.ports[j] + " name the same device");
        }
    }
    // A second pass, made after the checks so that their messages quote the port as typed. "Com 3"
    // becomes "COM3" here, and device paths stay as they are.
    for (std::string& name : options.ports) {
        if (const std::optional<unsigned long> number = serial::ParseComName(name)) name = "COM" + std::to_string(*number);
    }
    // Taken after the pass above, so the single port has the same normalised form as the first
    // entry of the list.
    options.port = options.ports.front();
    options.file = Bytes(parser.value(file));
    options.station = parser.isSet(station);
    options.quiet = parser.isSet(quiet);
    // A station checks every unit against the reader's checksum unless told
    // not to; a single download keeps the window's default.
    if (options.station && !parser.isSet(noVerify)) options.verify = true;
    // Applies with or without --station, because several ports alone already lead to one process
    // per port.
    if (options.ports.size() > 1 && parser.isSet(trace) && parser.value(trace) == QStringLiteral("-"))
        return Usage("--trace - takes a single --port (several ports: --trace FILE, one FILE.n per port)");
    if (options.file.empty()) return Usage("--file needs an image file");
    if (parser.isSet(trace)) options.trace = Bytes(parser.value(trace));
    if (parser.isSet(expectChecksum)) {
        const std::string hex = Bytes(parser.value(expectChecksum));
        if (!IsHex(hex, 4)) return Usage("--expect-checksum takes 4 hexadecimal digits, as the window shows the checksum");
        // Stored in one case whatever was typed: "1a2f" becomes "1A2F", the upper-case form in
        // which the checksum is expected.
        options.expectChecksum = Upper(hex);
    }
    if (parser.isSet(expectSha256)) {
        const std::string hex = Bytes(parser.value(expectSha256));
        // A SHA-256 is 32 bytes, two hexadecimal digits each, hence 64.
        if (!IsHex(hex, 64)) return Usage("--expect-sha256 takes 64 hexadecimal digits");
        options.expectSha256 = Lower(hex);
    }
    if (parser.isSet(record)) {
        options.record = Bytes(parser.value(record));
        if (options.record->empty()) return Usage("--record needs a file");
    }
    if (parser.isSet(database)) {
        // Several ports count as a station even without the flag, since they end in Mode::Station
        // below.
        if (!parser.isSet(station) && options.ports.size() < 2)
            return Usage("--database is for a station: give --station with it");
        // Reads the field filled by the --record block just above, so that block has to stay ahead
        // of this one.
        if (!options.record)
            return Usage("--database needs --record FILE: a record waits there and in its spool until the database has it");
        options.database = Bytes(parser.value(database));
        if (const auto wrong = records::database::ConnInfoProblem(*options.database)) return Usage("--database: " + *wrong);
    }
    // Several ports, a station or its quiet lines: the supervisor, with a
    // process per port. One port without them: the plain download.
    if (parser.isSet(window))
        request.mode = Mode::StationWindow;
    else if (options.ports.size() > 1 || options.station || options.quiet)
        request.mode = Mode::Station;
    else
        request.mode = Mode::Download;
    // One port and an image give Mode::Download; adding --quiet, --station or a second port gives
    // Mode::Station. With --window the mode is StationWindow, this time with its ports and image
    // filled in.
    return request;
}

}  // namespace app
