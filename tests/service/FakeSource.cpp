/*
 * Plays a station whose events come from the test. Helpers such as Programming() and Ends() write
 * the JSON lines of a port's process, and Feed() decodes them with the station's own codec and
 * applies them to the model. Start() must come first, since it makes the model that Feed() uses.
 * Listeners hear Changed after each step, and UnitEnded as well when a result came in.
 */
#include "tests/service/FakeSource.h"

#include <gtest/gtest.h>

#include "records/RunRecord.h"
#include "station/wire/Codec.h"

namespace servicetest {

using namespace std::chrono_literals;

FakeSource::FakeSource(std::vector<std::pair<std::string, std::string>> ports, std::vector<std::string> labels)
    : ports_(std::move(ports)), labels_(std::move(labels)) {}

CommandAnswer FakeSource::Command(const StationCommand& command) {
    // Recorded before `answer` runs, so the test's function already finds the command in the list.
    commands.push_back(command);
    return answer(command);
}

void FakeSource::Start() {
    station::StationInfo info;
    info.job = "TVK-200 line 3";
    info.image.path = "/srv/images/TVK_2.1.bin";
    info.image.size = 65536;
    info.image.checksum = "9B36";
    info.image.sha256 = "20321f013740bd4ef7c5a53d0e9e1a0c3cb2e2c3a8d26e6e0e3f8d6a4b9f1c07";
    info.record = "units.jsonl";
    std::vector<station::Fixture> fixtures;
    for (const auto& [port, device] : ports_) {
        station::Fixture f;
        f.port = port;
        f.device = device;
        // The size is the index of the fixture being built, as it is added only afterwards. With
        // two ports and one label, the second stays without.
        if (fixtures.size() < labels_.size()) f.label = labels_[fixtures.size()];
        fixtures.push_back(f);
    }
    // Replaces the former model, so references into it must not be kept across a Start().
    model_.emplace(info, fixtures, station::Clock::now());
    // Milliseconds apart at least, as two starts of a real station are.
    const auto now = std::chrono::system_clock::now();
    // With the last start at 100 ms, a start at 103 ms is put at 110; another at 104 ms is then
    // behind it and is put at 120.
    started_ = started_ && now - *started_ < 10ms ? *started_ + 10ms : now;
    running_ = true;
    units_ = station::UnitLog();
    emit Changed();
}

void FakeSource::End() {
    running_ = false;
    emit Changed();
}

void FakeSource::Feed(std::size_t fixture, const std::string& line) {
    const auto decoded = station::wire::DecodeEvent(line);
    // A line that does not decode fails the test and returns before the model is touched.
    ASSERT_TRUE(decoded.value) << line << ": " << decoded.problem;
    model_->Apply(fixture, *decoded.value, station::Clock::now());
    emit Changed();
    if (const auto* ended = std::get_if<station::wire::UnitEnded>(&*decoded.value)) {
        station::UnitResult unit;
        unit.end = std::chrono::system_clock::now();
        unit.fixture = fixture;
        unit.result = ended->result;
        unit.step = ended->step;
        unit.status = ended->status;
        unit.reason = ended->result == sequence::Result::Complete ? std::string() : ended->status;
        unit.seconds = ended->seconds;
        // Takes the identity and clears it, so that a later result fed without Ends() does not
        // inherit it.
        unit.unit = std::exchange(unitInFlight_, {});
        units_.Add(unit);
        emit UnitEnded(units_.Last());
    }
}

void FakeSource::Waiting(std::size_t fixture) { Feed(fixture, R"({"event":"state","state":"waiting"})"); }

void FakeSource::Programming(std::size_t fixture, int percent) {
    const station::Fixture& f = model_->Fixtures().at(fixture);
    // Only the first call for a unit walks through the steps; later ones just move the gauge.
    if (!f.InFlight()) {
        Feed(fixture, R"({"event":"state","state":"downloading","step":"probe"})");
        Feed(fixture, R"({"event":"state","state":"downloading","step":"erase"})");
        Feed(fixture, R"({"event":"state","state":"downloading","step":"program"})");
    }
    // 40 percent gives 1200 of 3000 bytes, 1.0 s left at 1800 bytes a second, and 4 whole blocks
    // of 256.
    const int bytes = 3000 * percent / 100;
    Feed(fixture, R"({"event":"gauge","bytes":)" + std::to_string(bytes) +
                      R"(,"max":3000,"rate":1800.0,"left":)" + std::to_string((3000 - bytes) / 1800.0) +
                      R"(,"blocks":)" + std::to_string(bytes / 256) + R"(,"resends":0})");
}

void FakeSource::Ends(std::size_t fixture, const std::string& result, const std::string& step,
                      const std::string& status, const std::string& unit) {
    // Set before the result is fed, because Feed() uses it up there.
    unitInFlight_ = unit;
    // The texts go into the JSON unescaped, so they must hold no quote or backslash. For
    // "complete" the `status` argument is ignored.
    Feed(fixture, R"({"event":"result","result":")" + result + R"(","step":")" + step + R"(","status":")" +
                      (result == "complete" ? "Download Complete" : status) +
                      R"(","run":1,"seconds":12.500,"blocks":12,"resends":0})");
    Feed(fixture, R"({"event":"state","state":"remove"})");
}

void FakeSource::PortError(std::size_t fixture, const std::string& text, const std::string& hint) {
    Feed(fixture, R"({"event":"state","state":"port-error","text":")" + text + R"(","hints":[")" + hint + "\"]}");
}

}  // namespace servicetest
