/*
 * Turns the simulator's command-line arguments into one SimCommandLine, which main then applies to
 * the reader. ParseCommandLine walks the arguments once from left to right: plain settings go
 * straight into the result, while fault options are collected into one Behaviour for each request
 * kind or block number. Numbers, request names, KEY=VALUE pairs and escapes each have a small
 * helper that throws std::invalid_argument on bad input, and main turns that into a usage error.
 * Nothing here touches a device or file, so a bad command line fails before any line is opened.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <tuple>

#include "sim/ReaderProtocol.h"

namespace sim {

// ParseCommandLine does not read this text, so an option added there has to be described here by
// hand. Being a raw string, it shows \xNN and \r as typed; a closing parenthesis directly followed
// by a double quote would end it early.
const char* const kUsage = R"(usage: reader-sim [--link PATH] [options]

Serves a simulated Tavik reader on a pseudo-terminal until SIGINT or SIGTERM.
Prints the slave device and one line per exchange.

  --link PATH             make PATH a symbolic link to the slave; removed while
                          the line is hung up or its unit unplugged (made again
                          when it comes back) and at the end
  --line-rate             emulate the line: 10 bit times per byte, both directions
  --baud N                baud rate of the emulated line (default 19200)
  --revision TEXT         answer to the revision query
  --nine TEXT             answer to "9"
  --not-blank             start with an older firmware in memory (blank check fails)
  --flood                 send '~' without end
  --inject TEXT           send TEXT once at start (escapes as for --reply)
  --stats FILE            on stopping, write the figures to FILE as one JSON line,
                          with what the unit held at its last completed download
                          (stored_sha256, stored_size: the SHA-256 and length of
                          the bytes its blocks wrote); with --units the same for
                          each unit, beside its arrival, boot loader request and
                          completed download, in seconds from the first

Units at a production station (for the station loop of ravezo1r):
  --units N               serve N units: after each completed download (the
                          application-mode request) the unit leaves for the
                          gap, then a fresh unit with blank memory arrives;
                          the last one leaves for good
  --gap MS                between a unit leaving and the next arriving
                          (default 3000)
  --gap-silent            leave by answering nothing instead of by removing
                          the line and its link (a station sees a silent unit
                          leave after 0.5 s of probes unanswered)

Faults for a request REQ, one of: probe boot-loader erase blank-check checksum
revision app-mode program block nine leave unknown ("block" means every block):
  --silent REQ            do not answer it
  --reply REQ=TEXT        answer TEXT instead (\xNN, \\, \r, \n, \t escapes; may be empty)
  --delay REQ=MS          answer MS milliseconds late
  --plus REQ=COUNT        answer "+" COUNT times to each block first (REQ block)
  --plus-forever REQ      answer "+" to every block (REQ block)
  --store-wrong REQ       take each block and answer "^", but keep its first
                          byte inverted (REQ block; its checksum then differs)
  --hang-up-after REQ=N   close the line after N bytes of it (0: at its first byte)
  --follow-up REQ=MS:TEXT send TEXT as well, MS milliseconds after the answer
                          (a reader's late second "^", say)
  --flood-on REQ          start sending '~' without end when it arrives

The same for block number N alone (0-based, counted from the program request):
  --silent-block N   --reply-block N=TEXT   --delay-block N=MS
  --plus-block N=COUNT   --plus-forever-block N   --hang-up-after-block N=BYTES
  --follow-up-block N=MS:TEXT   --flood-on-block N   --store-wrong-block N

  --help                  show this text
  --version               show the version
)";

namespace {

// Accepts 0 up to the largest int. The option is passed in only to name the culprit in the
// message.
int ParseInt(const std::string& text, const std::string& option) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no blanks and reports empty or overflowing text as an error. The end check
    // refuses trailing characters, so "50ms" fails although 50 was read, and "-5" parses but is
    // refused by its sign.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw std::invalid_argument(option + ": not a number: " + text);
    }
    return value;
}

Request ParseRequest(const std::string& name, const std::string& option) {
    const auto request = RequestFromName(name);
    if (!request) throw std::invalid_argument(option + ": unknown request: " + name);
    return *request;
}

// Splits at the first '=' only, so the value may contain more of them: "nine=a=b" gives "nine" and
// "a=b". Either side may be empty; "erase=" yields an empty reply, while an empty block number is
// refused later by ParseInt.
std::pair<std::string, std::string> SplitPair(const std::string& text, const std::string& option) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) throw std::invalid_argument(option + ": expected KEY=VALUE");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Applies one fault option (without its "-block" suffix) to a behaviour.
void ApplyFault(const std::string& fault, const std::string& value, const std::string& option,
                Behaviour& behaviour) {
    // Each branch sets only its own fields, so several faults for one target add up, and repeating
    // a fault replaces its earlier value. There is no final else: a name that IsFault accepts also
    // needs a branch here, or it would be taken and change nothing.
    if (fault == "--silent") {
        behaviour.silent = true;
    } else if (fault == "--reply") {
        behaviour.reply = Unescape(value);
    } else if (fault == "--delay") {
        behaviour.delay = std::chrono::milliseconds(ParseInt(value, option));
    } else if (fault == "--plus") {
        behaviour.plusCount = ParseInt(value, option);
    } else if (fault == "--plus-forever") {
        behaviour.plusForever = true;
    } else if (fault == "--store-wrong") {
        behaviour.storeWrong = true;
    } else if (fault == "--hang-up-after") {
        // A value of 0 still fills the optional, which keeps "at the first byte" distinct from "no
        // hang-up".
        behaviour.hangUpAfter = ParseInt(value, option);
    } else if (fault == "--follow-up") {
        // Only the first colon separates, so the text may hold others: "200:a:b" sends "a:b" 200
        // ms after the answer.
        const auto colon = value.find(':');
        if (colon == std::string::npos) throw std::invalid_argument(option + ": expected MS:TEXT");
        behaviour.followUpDelay = std::chrono::milliseconds(ParseInt(value.substr(0, colon), option));
        behaviour.followUp = Unescape(value.substr(colon + 1));
    } else if (fault == "--flood-on") {
        behaviour.flood = true;
    }
}

bool IsFault(const std::string& name) {
    return name == "--silent" || name == "--reply" || name == "--delay" || name == "--plus" ||
           name == "--plus-forever" || name == "--hang-up-after" || name == "--follow-up" ||
           name == "--flood-on" || name == "--store-wrong";
}

// Names the exceptions, so a fault newly added to IsFault expects KEY=VALUE unless it is listed
// here too.
bool TakesPair(const std::string& fault) {
    return fault != "--silent" && fault != "--plus-forever" && fault != "--flood-on" && fault != "--store-wrong";
}

// Returns -1 for anything but a hex digit, which Unescape uses as its test before it converts.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash as the very last character has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Here i stands on the 'x', so both digits must lie within the text. With fewer than two
        // hex digits no branch matches and the escape is refused.
        if (next == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            // For "\x5E" this gives 5 * 16 + 14 = 94, the character '^'. "\x00" adds a real zero
            // byte, which std::string carries like any other.
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == 't') {
            out += '\t';
        } else if (next == '\\') {
            out += '\\';
        } else {
            throw std::invalid_argument("bad escape in: " + text);
        }
    }
    return out;
}

SimCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    SimCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Advances i past the value, so call it at most once per option. The option reference
        // stays bound to the option's own text, which keeps later messages right. The next
        // argument is taken whatever it looks like, even if it starts with "--".
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(option + ": missing value");
            return args[++i];
        };
        if (option == "--help" || option == "-h") {
            // Parsing goes on after this, so a bad option later in the line still throws instead
            // of showing the help.
            line.help = true;
        } else if (option == "--link") {
            line.link = value();
        } else if (option == "--line-rate") {
            line.options.lineRate = true;
        } else if (option == "--baud") {
            line.options.baud = ParseInt(value(), option);
            if (line.options.baud == 0) throw std::invalid_argument("--baud: must be positive");
        } else if (option == "--revision") {
            line.options.revision = Unescape(value());
        } else if (option == "--nine") {
            line.options.nineAnswer = Unescape(value());
        } else if (option == "--not-blank") {
            line.options.startBlank = false;
        } else if (option == "--flood") {
            line.flood = true;
        } else if (option == "--units") {
            line.units = ParseInt(value(), option);
            // main starts the unit player only for a count above 0, so a 0 let through would act
            // as if the option had not been given.
            if (line.units == 0) throw std::invalid_argument("--units: must be positive");
        } else if (option == "--gap") {
            line.gapMs = ParseInt(value(), option);
        } else if (option == "--gap-silent") {
            line.silentGap = true;
        } else if (option == "--stats") {
            line.stats = value();
            // main takes an empty name to mean that no figures are wanted, so it is refused here
            // rather than silently writing nothing.
            if (line.stats.empty()) throw std::invalid_argument("--stats: needs a file name");
        } else if (option == "--inject") {
            line.inject = Unescape(value());
        } else if (IsFault(option)) {
            const std::string& argument = value();
            std::string name = argument;
            std::string setting;
            if (TakesPair(option)) std::tie(name, setting) = SplitPair(argument, option);
            const Request request = ParseRequest(name, option);
            // Keeps one entry per request: "--delay erase=50 --reply erase=!" ends as a single
            // Behaviour with both fields set, which main hands to Set in one call.
            auto found = std::find_if(line.behaviours.begin(), line.behaviours.end(),
                                      [&](const auto& entry) { return entry.first == request; });
            if (found == line.behaviours.end()) {
                line.behaviours.emplace_back(request, Behaviour{});
                // Adding an entry can invalidate iterators, so found is taken afresh from the end.
                found = line.behaviours.end() - 1;
            }
            ApplyFault(option, setting, option, found->second);
        } else if (option.ends_with("-block") && IsFault(option.substr(0, option.size() - 6))) {
            // Drops the six characters of "-block", so "--delay-block" becomes "--delay" and
            // shares ApplyFault with the per-request form. Messages still use the full option
            // name.
            const std::string fault = option.substr(0, option.size() - 6);
            const std::string& argument = value();
            std::string number = argument;
            std::string setting;
            if (TakesPair(fault)) std::tie(number, setting) = SplitPair(argument, option);
            // Indexing creates a default Behaviour the first time a number appears and finds the
            // same one afterwards. It does not start from the settings given for "block" in
            // general.
            ApplyFault(fault, setting, option, line.blockBehaviours[ParseInt(number, option)]);
        } else {
            throw std::invalid_argument("unknown option: " + option);
        }
    }
    return line;
}

}  // namespace sim
