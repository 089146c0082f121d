/*
 * Joins the two halves of a station's display so that a test can drive them with plain JSON lines.
 * Each line is decoded into an event, applied to the model at an offset from a fixed start, and
 * the notices the model returns go on to the table, whose text gathers in a string stream. Tests
 * then read that text or the model itself.
 */
#pragma once
// A station's model and its terminal table on a string stream, fed events as
// a port's process sends them, at chosen times: what the station shows,
// without a process or a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "station/StationModel.h"
#include "station/terminal/StationTable.h"
#include "station/wire/Codec.h"

namespace station::bench {

using namespace std::chrono_literals;
using terminal::StationTable;

// A line that does not decode fails the test without stopping it: the caller gets a default event
// and carries on.
inline station::wire::PortEvent Event(const std::string& line) {
    const auto event = station::wire::DecodeEvent(line);
    EXPECT_TRUE(event.value) << line << ": " << event.problem;
    return event.value.value_or(station::wire::PortEvent{});
}

// A closing newline adds no empty last entry, but blank lines between are kept: "a\n\nb\n" gives
// "a", "", "b".
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline station::StationInfo Info() {
    station::StationInfo info;
    info.image.path = "/srv/images/TVK_2.1.bin";
    info.image.size = 3000;
    info.image.checksum = "E516";
    info.image.sha256 = std::string(64, 'c');
    info.record = "units.jsonl";
    return info;
}

inline std::vector<station::Fixture> Fixtures(std::vector<std::pair<std::string, std::string>> ports,
                                       const std::vector<std::string>& labels = {}) {
    std::vector<station::Fixture> fixtures;
    for (auto& [port, device] : ports) {
        station::Fixture f;
        f.port = port;
        f.device = device;
        // The size before the push is this fixture's index. With two ports and one label, the
        // first takes it (0 < 1) and the second keeps its default (1 < 1 fails).
        if (fixtures.size() < labels.size()) f.label = labels[fixtures.size()];
        fixtures.push_back(f);
    }
    return fixtures;
}

// A station of fixtures fed events at chosen times, its notices shown by a
// table of the chosen form.
struct Bench {
    explicit Bench(StationTable::Form form, int columns = 80, bool color = false,
                   std::vector<std::pair<std::string, std::string>> ports = {{"COM5", "/dev/ttyUSB0"},
                                                                            {"COM6", "/dev/ttyUSB1"}},
                   const std::vector<std::string>& labels = {}, station::StationInfo info = Info())
        : model(std::move(info), Fixtures(std::move(ports), labels), t0), table(out, form, model, columns, color) {
        // A fixed wall clock keeps the times read through it the same on every run.
        table.Now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797500000)); };
    }
    std::vector<Notice> Feed(std::size_t port, const std::string& event, std::chrono::milliseconds at = {}) {
        const std::vector<Notice> notices = model.Apply(port, Event(event), t0 + at);
        for (const Notice& n : notices) table.OnNotice(port, n);
        return notices;
    }
    // One unit: its steps, the gauge in tenths, and its end.
    void Unit(std::size_t port, const std::string& result, std::chrono::milliseconds end, const std::string& step = "program",
              const std::string& status = "TimeOut") {
        // With an end of 2000 ms, the probe comes at 1500 ms, the step at 1600 ms, and the result
        // and removal both at 2000 ms.
        Feed(port, R"({"event":"state","state":"downloading","step":"probe"})", end - 500ms);
        Feed(port, R"({"event":"state","state":"downloading","step":")" + step + "\"}", end - 400ms);
        Feed(port, R"({"event":"result","result":")" + result + R"(","step":")" + step + R"(","status":")" +
                       (result == "complete" ? "Download Complete" : status) + R"(","run":1,"seconds":2.500,"blocks":12,"resends":0})",
             end);
        Feed(port, R"({"event":"state","state":"remove"})", end);
    }

    // Members are built in this order, whatever the initializer list says: the model needs t0, and
    // the table needs both out and the model.
    const Clock::time_point t0 = Clock::now();
    std::ostringstream out;
    station::StationModel model;
    StationTable table;
};

}  // namespace station::bench
