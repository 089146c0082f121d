/*
 * Turns a fixture's data into what an operator reads, keeping nothing between calls. FaceOf fills
 * a tile by precedence: a lock-out or a complete order first, then a station not started, then the
 * process, and last the state that process reported. ShowIdle and ShowLast serve several of those
 * branches, so a result can stay on the tile while the instruction beside it says what comes next.
 * StateText gives the table its shorter words by a ladder of its own, which does not look at the
 * lock-out or the order.
 */
#include "station/FixtureFace.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "records/RunRecord.h"

namespace station {
namespace {

using wire::FixtureState;
using sequence::Result;

constexpr const char* kPassSymbol = "\xE2\x9C\x94";      // ✔
constexpr const char* kFailSymbol = "\xE2\x9C\x96";      // ✖
constexpr const char* kProblemSymbol = "\xE2\x9A\xA0";   // ⚠
constexpr const char* kBusySymbol = "\xE2\x96\xB6";      // ▶
constexpr const char* kWaitSymbol = "\xE2\x97\x8C";      // ◌
constexpr const char* kStopSymbol = "\xE2\x96\xA0";      // ■

// The nullptr ends the list for a caller that walks it, as no count goes with it. The words are
// spelled again where a face is filled, so a word added or changed there must be added or changed
// here too.
const char* const kWords[] = {"READY", "STARTING", "WAITING FOR UNIT", "READY FOR START", "SCAN UNIT", "PROBING", "BOOT LOADER", "ERASING",
                              "BLANK CHECK", "PROGRAMMING", "VERIFYING", "COMPLETING", "PASS", "FAIL", "INTERRUPTED", "PORT ERROR", "RECORD ERROR",
                              "HELD", "STOPPED", "LOCKED OUT", "ORDER COMPLETE", nullptr};

std::string Upper(std::string text) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ClockTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// A line break goes in only when something stands before it: "" with the hints "a" and "b" gives
// "a\nb", with no blank line at the top.
std::string Joined(const std::string& text, const std::vector<std::string>& hints) {
    std::string out = text;
    for (const std::string& hint : hints) out += (out.empty() ? "" : "\n") + hint;
    return out;
}

// The last unit's result, shown until the next unit starts.
void ShowLast(const Fixture& f, FixtureFace& face) {
    // Reads f.last without a test, so a caller must have made sure that there is a result.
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

// The last result wins over `word`, which shows only on a fixture without one. A caller whose
// state must be seen beside a result therefore sets the instruction as well. Without a result the
// tone stays at its default, Idle.
void ShowIdle(const Fixture& f, FixtureFace& face, const char* word) {
    if (f.last) {
        ShowLast(f, face);
    } else {
        face.symbol = kWaitSymbol;
        face.word = word;
    }
}

}  // namespace

const char* const* AllStateWords() { return kWords; }

// Light tints for the waiting and working states, full colour for the
// results and problems, dark text on light and white on dark.
ToneColours ColoursOf(Tone tone) {
    switch (tone) {
        case Tone::Idle: return {"#e8e8e8", "#202020"};
        case Tone::Busy: return {"#d6e6fb", "#0b3d91"};
        case Tone::Pass: return {"#1e8e3e", "#ffffff"};
        case Tone::Fail: return {"#c5221f", "#ffffff"};
        case Tone::Problem: return {"#f29900", "#202020"};
    }
    return {"#e8e8e8", "#202020"};
}

// FaceOf puts these words in capitals for the tile, so a change here changes a face's word too,
// and kWords must follow.
const char* StepText(sequence::Step step) {
    switch (step) {
        case sequence::Step::Probe: return "probing";
        case sequence::Step::BootLoader: return "boot loader";
        case sequence::Step::Erase: return "erasing";
        case sequence::Step::BlankCheck: return "blank check";
        case sequence::Step::Program: return "programming";
        case sequence::Step::Verify: return "verifying";
        case sequence::Step::Completion: return "completing";
    }
    return "";
}

std::string StateText(const Fixture& f) {
    // The process is judged before the state, so that a state still held from before is not shown
    // while the process starts, restarts or has ended.
    switch (f.process) {
        case Fixture::Process::Starting: return "starting";
        case Fixture::Process::Restarting: return "restarting";
        // One word for a download stopped by the operator, everywhere.
        case Fixture::Process::Ended: return f.last == Result::Interrupted ? "INTERRUPTED" : "ended";
        case Fixture::Process::Running: break;
    }
    if (!f.state) {
        if (!f.last) return "starting";
        return *f.last == Result::Complete ? "PASS" : *f.last == Result::Interrupted ? "INTERRUPTED" : "FAIL";
    }
    switch (*f.state) {
        case FixtureState::Waiting: return f.stopping ? "stopping" : "waiting for unit";
        case FixtureState::Ready: return f.stopping ? "stopping" : f.wantsScan ? "SCAN UNIT" : "READY FOR START";
        case FixtureState::Downloading: return f.step ? StepText(*f.step) : "downloading";
        case FixtureState::Remove:
            // An empty optional equals no result, so these tests need no check of f.last before
            // them; whatever is neither complete nor interrupted reads as FAIL.
            if (f.last == Result::Complete) return "PASS, remove unit";
            if (f.last == Result::Interrupted) return "INTERRUPTED";
            return "FAIL, remove unit";
        case FixtureState::PortError: return "PORT ERROR";
        case FixtureState::RecordError: return "RECORD ERROR";
        case FixtureState::Held: return "held";
    }
    return "";
}



std::string OrderText(const OrderFigures& order) {
    return (order.Complete() ? "ORDER COMPLETE " : "order ") + std::to_string(order.passed) + " of " +
           std::to_string(order.limit);
}

std::string JobFiguresText(const Figures& f) {
    char yield[24] = "-";
    // The yield is a fraction, so 0.9615 is printed as "96.2 %"; when there is none, the "-"
    // stays.
    if (const auto y = f.Yield()) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * *y);
    return "job: units " + std::to_string(f.units) + "  passed " + std::to_string(f.passed) + "  failed " +
           std::to_string(f.failed) + "  yield " + yield;
}

namespace {

// A fixture that takes no unit more, whatever its process does: locked out
// until a technician has looked, or its order complete. The unit in it is
// still to be taken out.
bool ShowStopped(const Fixture& f, FixtureFace& face) {
    // A unit in flight keeps its ordinary face with step and gauge; the lock-out or the complete
    // order shows once the download is over.
    if (f.InFlight()) return false;
    if (f.lockedOut) {
        face.symbol = kProblemSymbol;
        face.word = "LOCKED OUT";
        face.tone = Tone::Fail;
        face.instruction = "a technician releases it";
        face.detail = "its last failures:";
        for (const std::string& reason : f.lockReasons) face.detail += "\n" + reason;
        face.release = true;
    } else if (f.orderComplete) {
        face.symbol = kPassSymbol;
        face.word = "ORDER COMPLETE";
        face.tone = Tone::Idle;
        face.instruction.clear();
    } else {
        return false;
    }
    // Set after both branches, so that a unit still on the fixture comes first: it replaces the
    // technician's line until the state is no longer Remove.
    if (f.state == FixtureState::Remove) face.instruction = "REMOVE THE UNIT";
    return true;
}

}  // namespace

FixtureFace FaceOf(const Fixture& f, bool started) {
    FixtureFace face;
    // These fields are filled before the first return, so the early faces carry the counts too.
    // The banner gives way to a lock-out, which already says that the fixture needs a look.
    face.checkFixture = f.CheckFixture() && !f.lockedOut;
    face.counts = "passed " + std::to_string(f.passed) + "  failed " + std::to_string(f.failed);
    if (f.lastUnitEnd) face.counts += "  last " + ClockTime(*f.lastUnitEnd);
    if (ShowStopped(f, face)) return face;
    if (!started) {
        ShowIdle(f, face, "READY");
        return face;
    }
    if (f.process == Fixture::Process::Ended) {
        ShowIdle(f, face, "STOPPED");
        face.instruction = "STOPPED";
        return face;
    }
    // The test for a missing state also guards the code below, which reads *f.state freely.
    if (f.process != Fixture::Process::Running || !f.state) {
        ShowIdle(f, face, "STARTING");
        if (f.stopping) face.instruction = "stopping";
        return face;
    }
    switch (*f.state) {
        case FixtureState::Waiting:
            ShowIdle(f, face, "WAITING FOR UNIT");
            // With a result on the tile the waiting has to be said here; without one the word says
            // it already.
            if (f.last) face.instruction = "WAITING FOR UNIT";
            // A fixture whose adapter travels with its unit has no device
            // between units: no error, it waits, and says so under the rest.
            if (!f.note.empty()) face.detail = Joined(face.detail, {"waiting for a unit \xE2\x80\x94 " + f.note});
            break;
        case FixtureState::Ready:
            face.symbol = kWaitSymbol;
            face.word = f.wantsScan ? "SCAN UNIT" : "READY FOR START";
            face.tone = Tone::Busy;
            // The next scan goes to the fixture that has waited longest: it says so.
            if (f.wantsScan && f.scanNext) face.instruction = "scan \xE2\x86\x92 " + f.Name();
            break;
        case FixtureState::Downloading: {
            face.symbol = kBusySymbol;
            face.tone = Tone::Busy;
            const sequence::Step step = f.step.value_or(sequence::Step::Probe);
            face.word = Upper(StepText(step));
            // The transfer is the step with a gauge; the others are short.
            if (step == sequence::Step::Program) {
                // The product is made in long long because bytes * 100 passes a 32-bit int from
                // 21,474,837 bytes on. The division rounds down, so 150 of 400 shows 37, and 100
                // is reached only with the last byte. A max of 0, before the size is known, gives
                // 0.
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
        case FixtureState::PortError: {
            // The last result stays, with its step and reason, whatever
            // happens to the port until the next unit: the port error is
            // said under it, its plain sentence first, the system's text
            // and the hints after.
            std::vector<std::string> lines = f.problemHints;
            lines.insert(lines.begin(), f.problem);
            const std::string problem = Joined(f.problemHeadline, lines);
            if (f.last) {
                ShowLast(f, face);
                face.instruction = "PORT ERROR";
                // After a PASS the detail is still empty, and the problem then starts on the first
                // line.
                face.detail = Joined(face.detail, {problem});
            } else {
                face.symbol = kProblemSymbol;
                face.word = "PORT ERROR";
                face.tone = Tone::Problem;
                face.detail = problem;
            }
            break;
        }
        case FixtureState::RecordError:
            face.symbol = kProblemSymbol;
            face.word = "RECORD ERROR";
            face.tone = Tone::Problem;
            face.detail = f.problem.empty() ? f.recordReason : f.problem;
            break;
        case FixtureState::Held:
            face.symbol = kStopSymbol;
            face.word = "HELD";
            face.detail = f.problem.empty() ? "no new unit until the records are written" : f.problem;
            break;
    }
    // The unit on the fixture, by its identity (its serial's, a scan's, a command's).
    if ((*f.state == FixtureState::Downloading || *f.state == FixtureState::Remove) && !f.unit.empty())
        face.detail = "unit " + f.unit + (face.detail.empty() ? "" : "\n" + face.detail);
    // Comes after the switch, so it replaces whatever instruction the state has set; the word and
    // the detail stay.
    if (f.stopping) face.instruction = "stopping";
    return face;
}

}  // namespace station
