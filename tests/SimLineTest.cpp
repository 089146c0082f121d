// Line timing and settings: the line clock as arithmetic, and the sim's line
// settings, injected bytes, flood and line rate on a real pty slave.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "sim/LineClock.h"
#include "sim/ReaderSim.h"
#include "tests/SimFixture.h"
#include "tests/core/OtherPrograms.h"

namespace {

using namespace sim::fixture;

// ---- line clock -------------------------------------------------------------------

TEST(LineClockTest, BackToBackBytesEndOnTheBurstsSchedule) {
    sim::LineClock clock(19200);
    const sim::LineClock::TimePoint t0{std::chrono::seconds(100)};
    EXPECT_EQ(clock.Schedule(t0) - t0, 520834ns);  // 10 bits of 52083.3 ns, rounded up
    EXPECT_EQ(clock.Schedule(t0) - t0, 1041667ns);
    // Handed over while the line is busy: waits for the byte before it.
    EXPECT_EQ(clock.Schedule(t0 + 1ms) - t0, 1562500ns);
    // Handed over when the line is idle: a new burst starts with it.
    EXPECT_EQ(clock.Schedule(t0 + 10ms) - t0, 10ms + 520834ns);
}

TEST(LineClockTest, LongRunDoesNotDrift) {
    // 262144 bytes in 1024 frames of 259 bytes (rounded), each handed over
    // 1 ms after the previous frame ended, as a tool waiting for "^" does.
    sim::LineClock clock(19200);
    const sim::LineClock::TimePoint t0{std::chrono::seconds(5)};
    auto available = t0;
    std::chrono::nanoseconds expected{0};
    std::int64_t total = 0;
    for (int frame = 0; frame < 1024; ++frame) {
        sim::LineClock::TimePoint end{};
        for (int i = 0; i < 259; ++i)
            end = clock.Schedule(available + std::chrono::microseconds(i));
        expected += 1ms * (frame > 0 ? 1 : 0) + clock.Duration(259);
        total += 259;
        available = end + 1ms;
        ASSERT_EQ(end - t0, expected) << "frame " << frame;
    }
    // Pure line time of all bytes within a nanosecond per frame of rounding.
    const auto lineTime = clock.Duration(total) + 1023 * 1ms;
    EXPECT_LE((expected - lineTime).count(), 1024);
}

// ---- the line on a real pty slave ------------------------------------------------

TEST(ReaderSimTest, LineShowsWhatTheToolSet) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    auto line = reader.Line();
    EXPECT_EQ(line.speed, 19200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_TRUE(line.raw);
    EXPECT_FALSE(line.xonXoff);
    EXPECT_FALSE(line.rtsCts);

    // A pty keeps CS8 and no parity whatever is set (its driver forces them),
    // so only the other settings can show a change.
    termios t{};
    ASSERT_EQ(::tcgetattr(port.Fd(), &t), 0);
    t.c_cflag |= CSTOPB | CRTSCTS;
    t.c_iflag |= IXON | ICRNL;
    t.c_lflag |= ICANON;
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(port.Fd(), TCSANOW, &t), 0);
    line = reader.Line();
    EXPECT_EQ(line.speed, 9600u);
    EXPECT_TRUE(line.twoStopBits);
    EXPECT_FALSE(line.raw);
    EXPECT_TRUE(line.xonXoff);
    EXPECT_TRUE(line.rtsCts);
}

TEST(ReaderSimTest, InjectAndFloodReachTheToolWithoutSpinning) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    reader.Inject("\x01^z");
    EXPECT_EQ(port.Read(3), "\x01^z");
    EXPECT_EQ(port.Read(1, 100ms), "");  // and nothing more

    // Idle, then flooding a tool that does not read: the sim must sleep.
    double cpu = testsupport::CpuSeconds();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(testsupport::CpuSeconds() - cpu, 0.04);
    reader.SetFlood(true);
    std::this_thread::sleep_for(50ms);  // fills the pty's buffers
    cpu = testsupport::CpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(testsupport::CpuSeconds() - cpu, 0.06);

    const std::string flood = port.Read(200000, 3s);
    EXPECT_EQ(flood.size(), 200000u);
    EXPECT_EQ(flood.find_first_not_of('~'), std::string::npos);
    reader.SetFlood(false);
    while (!port.Read(1 << 16, 50ms).empty()) {
    }
    EXPECT_EQ(port.Read(1, 100ms), "");
}

// A slow line (2400 baud, a block takes a second) makes a loaded machine's
// 250 ms of lateness small beside the line time that the timing checks see.
constexpr int kSlowBaud = 2400;
constexpr auto kSlack = 250ms;

TEST(ReaderSimTest, LineRateSpacesBytesByTenBitTimes) {
    sim::Options options;
    options.lineRate = true;
    options.baud = kSlowBaud;
    sim::ReaderSim reader(options);
    ToolPort port(reader.SlavePath());
    const sim::LineClock clock(kSlowBaud);
    const Bytes block = BlockFrame(Image(256));
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(256)), 1), "^");
    reader.ClearRecords();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port.Ask(block, 1), "^");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto received = reader.Received();
    ASSERT_EQ(received.size(), block.size());
    // One burst: every byte ends on the clock's schedule from the first one.
    const auto first = received.front().at - clock.Duration(1);
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i].at - first, clock.Duration(static_cast<std::int64_t>(i) + 1)) << i;
    }
    // 259 bytes in and "^" back: never faster than their line time, and
    // at it but for a loaded machine's wake-ups.
    const auto lineTime = clock.Duration(260);
    EXPECT_GE(elapsed, lineTime);
    EXPECT_LT(elapsed, lineTime + kSlack);

    // The two answers, each written once, are in the lateness record.
    const sim::ReaderSim::Lateness late = reader.OutputLateness();
    EXPECT_EQ(late.writes, 2u);
    EXPECT_LE(late.median, late.p99);
    EXPECT_LE(late.p99, late.worst);
}

TEST(ReaderSimTest, LineRateHangUpComesAtItsByteNotAtTheFramesEnd) {
    sim::Options options;
    options.lineRate = true;
    options.baud = kSlowBaud;
    sim::ReaderSim reader(options);
    sim::Behaviour hangUp;
    hangUp.hangUpAfter = 100;
    reader.SetBlock(0, hangUp);
    ToolPort port(reader.SlavePath());
    const sim::LineClock clock(kSlowBaud);
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(256)), 1), "^");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Send(BlockFrame(Image(256))));
    ASSERT_TRUE(port.HangsUp(2s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reader.Received().size(), 10u + 100);
    EXPECT_GE(elapsed, clock.Duration(100));
    EXPECT_LT(elapsed, clock.Duration(100) + kSlack);  // the frame's end would be at 259
}

}  // namespace
