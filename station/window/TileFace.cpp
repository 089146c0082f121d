/*
 * Turns a fixture's model state into the plain values its tile shows, with no widget involved.
 * FaceOf fills in the counts first, leaves early when the station has not started, the process has
 * ended or no state has come yet, and otherwise goes by the reported state. Several states pass
 * through ShowIdle, which prefers the last unit's result to a waiting word, so PASS or FAIL stays
 * readable while the instruction says what comes next. Nothing is kept between calls.
 */
#include "station/window/TileFace.h"

#include <cctype>
#include <ctime>

#include "records/RunRecord.h"

namespace station::window {
namespace {

using wire::FixtureState;
using sequence::Result;

constexpr const char* kPassSymbol = "\xE2\x9C\x94";      // ✔
constexpr const char* kFailSymbol = "\xE2\x9C\x96";      // ✖
constexpr const char* kProblemSymbol = "\xE2\x9A\xA0";   // ⚠
constexpr const char* kBusySymbol = "\xE2\x96\xB6";      // ▶
constexpr const char* kWaitSymbol = "\xE2\x97\x8C";      // ◌
constexpr const char* kStopSymbol = "\xE2\x96\xA0";      // ■

// The closing nullptr marks the end, as AllStateWords gives no count. The literals set further
// down are not tied to this list, so a new state word has to be added in both places.
const char* const kWords[] = {"READY", "STARTING", "WAITING FOR UNIT", "PROBING", "BOOT LOADER", "ERASING",
                              "BLANK CHECK", "PROGRAMMING", "VERIFYING", "COMPLETING", "PASS", "FAIL", "INTERRUPTED", "PORT ERROR", "RECORD ERROR",
                              "HELD", "STOPPED", nullptr};

// toupper is defined only for EOF and unsigned char values; without the inner cast a byte above
// 0x7F would be negative where char is signed.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ClockTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Local time; eight characters such as 14:02:11 and the terminator fit.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The newline goes in only after existing text, so an empty `text` with two hints gives two lines,
// not a blank one first.
std::string Joined(const std::string& text, const std::vector<std::string>& hints) {
    std::string out = text;
    for (const std::string& hint : hints) out += (out.empty() ? "" : "\n") + hint;
    return out;
}

// The last unit's result, shown until the next unit starts.
void ShowLast(const Fixture& f, TileFace& face) {
    // Needs f.last to hold a value: both callers test it first.
    switch (*f.last) {
        case Result::Complete:
            face.symbol = kPassSymbol;
            face.word = "PASS";
            face.tone = Tone::Pass;
            return;
        case Result::Interrupted:
            face.symbol = kStopSymbol;
            face.word = "INTERRUPTED";
            face.tone = Tone::Problem;
            return;
        case Result::Failed:
        case Result::Error:
            face.symbol = kFailSymbol;
            face.word = "FAIL";
            face.tone = Tone::Fail;
            face.detail = f.lastStep ? std::string(records::StepName(*f.lastStep)) + ": " + f.reason : f.reason;
            face.detail = Joined(face.detail, f.hints);
            return;
    }
}

// The given word appears only before the first result; symbol and word are then set and the tone
// stays Idle.
void ShowIdle(const Fixture& f, TileFace& face, const char* word) {
    if (f.last) {
        ShowLast(f, face);
    } else {
        face.symbol = kWaitSymbol;
        face.word = word;
    }
}

}  // namespace

const char* const* AllStateWords() { return kWords; }

TileFace FaceOf(const Fixture& f, bool started) {
    TileFace face;
    face.checkFixture = f.CheckFixture();
    face.counts = "passed " + std::to_string(f.passed) + "  failed " + std::to_string(f.failed);
    if (f.lastUnitEnd) face.counts += "  last " + ClockTime(*f.lastUnitEnd);
    if (!started) {
        ShowIdle(f, face, "READY");
        return face;
    }
    // Tested before the state, so a state the fixture still holds is not looked at once its
    // process has ended.
    if (f.process == Fixture::Process::Ended) {
        ShowIdle(f, face, "STOPPED");
        face.instruction = "STOPPED";
        return face;
    }
    // Running without a reported state still counts as starting. Past this point f.state holds a
    // value, which the switch below relies on.
    if (f.process != Fixture::Process::Running || !f.state) {
        ShowIdle(f, face, "STARTING");
        if (f.stopping) face.instruction = "stopping";
        return face;
    }
    switch (*f.state) {
        case FixtureState::Waiting:
            ShowIdle(f, face, "WAITING FOR UNIT");
            // Without a last result the word itself already says this, so the instruction stays
            // empty.
            if (f.last) face.instruction = "WAITING FOR UNIT";
            break;
        case FixtureState::Downloading: {
            face.symbol = kBusySymbol;
            face.tone = Tone::Busy;
            const sequence::Step step = f.step.value_or(sequence::Step::Probe);
            face.word = Upper(StepText(step));
            // The transfer is the step with a gauge; the others are short.
            if (step == sequence::Step::Program) {
                // Widened before multiplying: 30,000,000 bytes times 100 is 3,000,000,000, too
                // much for a 32-bit int. 300 of 400 bytes gives 75, and a max of 0 gives 0 instead
                // of a division by zero.
                const int percent =
                    f.max > 0 ? static_cast<int>(static_cast<long long>(f.bytes) * 100 / f.max) : 0;
                face.percent = percent;
            }
            break;
        }
        case FixtureState::Remove:
            ShowIdle(f, face, "STARTING");
            face.instruction = "REMOVE THE UNIT";
            break;
        case FixtureState::PortError:
            // A fixture whose adapter leaves with the unit has no port
            // between units: the last result stays, the port error is said
            // under it.
            if (f.last) {
                ShowLast(f, face);
                face.instruction = "PORT ERROR";
            } else {
                face.symbol = kProblemSymbol;
                face.word = "PORT ERROR";
                face.tone = Tone::Problem;
            }
            // Replaces any detail ShowLast put there: after a failed unit the word stays FAIL
            // while the detail explains the port.
            face.detail = Joined(f.problem, f.problemHints);
            break;
        case FixtureState::RecordError:
            face.symbol = kProblemSymbol;
            face.word = "RECORD ERROR";
            face.tone = Tone::Problem;
            face.detail = f.problem.empty() ? f.recordReason : f.problem;
            break;
        case FixtureState::Held:
            face.symbol = kStopSymbol;
            face.word = "HELD";
            face.detail = "no new unit until the records are written";
            break;
    }
    // Comes last so that it overrides an instruction set in the switch, such as REMOVE THE UNIT.
    if (f.stopping) face.instruction = "stopping";
    return face;
}

}  // namespace station::window
