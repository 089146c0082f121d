// What a fixture shows after its unit, fed the events of its port's process:
// a FAIL keeps its step and reason until the next unit starts, whatever its
// port does meanwhile (its device gone, held by another program, back); a
// block the reader refused says which one; an interrupted download is
// INTERRUPTED everywhere, with no stale status under it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "station/FixtureFace.h"
#include "tests/StationBench.h"

namespace {

using station::FaceOf;
using station::bench::Bench;
using station::terminal::StationTable;
using namespace std::chrono_literals;

constexpr const char* kNoDevice = R"({"event":"state","state":"waiting","text":"no device yet"})";
constexpr const char* kBusy =
    R"j({"event":"state","state":"port-error","text":"Error accessing specified device (Error: 16) ","hints":["held by minicom (pid 42)"],"headline":"Held by another program: /dev/ttyUSB0"})j";
constexpr const char* kBack = R"({"event":"state","state":"waiting"})";

std::string Result(const std::string& result, const std::string& step, const std::string& status,
                   const std::string& reason = "") {
    return R"({"event":"result","result":")" + result + R"(","step":")" + step + R"(","status":")" + status + "\"" +
           (reason.empty() ? "" : R"(,"reason":")" + reason + "\"") +
           R"(,"run":1,"seconds":2.500,"blocks":1,"resends":0})";
}

// Each way a unit can fail stays on its tile, its reason first, through
// every state its port goes through until the next unit starts.
TEST(StationFaceTest, AFailKeepsItsStepAndReasonWhateverThePortDoes) {
    const struct {
        const char* name;
        std::string result;  // the unit's end
        std::string shown;   // what the tile and the line say of it
    } cases[] = {
        {"verify mismatch", Result("failed", "verify", "Checksum mismatch: reader D2BD, image D555"),
         "verify: Checksum mismatch: reader D2BD, image D555"},
        {"pulled mid-download", Result("error", "program", "Read error (Error: 5) "), "program: Read error (Error: 5) "},
        {"a block refused", Result("failed", "program", "ERROR", "block 2 of 12 refused by the reader"),
         "program: block 2 of 12 refused by the reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(StationTable::Form::Lines);
        bench.Feed(0, R"({"event":"state","state":"downloading","step":"program"})");
        bench.Feed(0, c.result);
        bench.Feed(0, R"({"event":"state","state":"remove"})");
        // The result line says the same: "result failed at verify: Checksum ...".
        const std::string word = c.result.find("\"error\"") != std::string::npos ? "error" : "failed";
        EXPECT_NE(bench.out.str().find("result " + word + " at " + c.shown), std::string::npos) << bench.out.str();
        for (const char* then : {kNoDevice, kBusy, kBack, kNoDevice}) {
            SCOPED_TRACE(then);
            bench.Feed(0, then);
            const station::FixtureFace face = FaceOf(bench.model.Fixtures()[0], true);
            EXPECT_EQ(face.word, "FAIL");
            EXPECT_EQ(face.detail.rfind(c.shown, 0), 0u) << face.detail;
            if (then == kBusy) {
                EXPECT_EQ(face.instruction, "PORT ERROR");
                // The plain sentence first, the system's text under it.
                EXPECT_NE(face.detail.find("Held by another program: /dev/ttyUSB0\nError accessing specified device"),
                          std::string::npos)
                    << face.detail;
            } else {
                EXPECT_EQ(face.instruction, "WAITING FOR UNIT");
            }
            EXPECT_EQ(face.detail.find("no device yet") != std::string::npos, then == kNoDevice) << face.detail;
        }
        bench.Feed(0, R"({"event":"state","state":"downloading","step":"probe"})");
        EXPECT_NE(FaceOf(bench.model.Fixtures()[0], true).word, "FAIL") << "the next unit has started";
    }
}

// Stopped by the operator's signal mid-download: INTERRUPTED in the table,
// on the tile and in the summary's count, no status of the step it was in,
// and no line of its process's ending beside its result.
TEST(StationFaceTest, AnInterruptedDownloadIsInterruptedEverywhere) {
    Bench bench(StationTable::Form::Lines);
    bench.Feed(0, R"({"event":"state","state":"downloading","step":"program"})");
    bench.Feed(0, R"({"event":"status","text":"Firmware downloading...","red":false})");
    bench.Feed(0, Result("interrupted", "program", "Firmware downloading..."));
    std::optional<station::CutShort> cut;
    for (const station::Notice& n : bench.model.ProcessEnded(0, 128 + 2, bench.t0 + 1s, cut, true))
        bench.table.OnNotice(0, n);
    bench.model.ProcessDone(0);
    const station::Fixture& f = bench.model.Fixtures()[0];
    EXPECT_EQ(station::StateText(f), "INTERRUPTED");
    const station::FixtureFace face = FaceOf(f, true);
    EXPECT_EQ(face.word, "INTERRUPTED");
    EXPECT_EQ(face.detail, "");
    EXPECT_EQ(f.reason, "");
    EXPECT_EQ(bench.out.str().find("port process ended by signal"), std::string::npos) << bench.out.str();
    EXPECT_EQ(f.interrupted, 1);
}

}  // namespace
