// TComm's data path on a pty pair: writes, reads, receive events and their
// handlers, and a reader that is unplugged while the port is open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "tests/CommFixture.h"

namespace {

using namespace serial::fixture;

// With 256 entries, each index from 0 to 255 fits its byte without wrapping, so bytes[0x0A] is
// 0x0A.
Bytes AllByteValues() {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST_F(PtyTest, BytesThatArrivedWhileClosedAreGoneAfterOpen) {
    WriteMaster({'s', 't', 'a', 'l', 'e'});
    // Open can drop only what has already arrived, so all five bytes must have reached the slave
    // side first; a late one would count as fresh input.
    ASSERT_TRUE(PollUntil([this] { return PendingAtSlave() == 5; }));
    comm_.Open();
    std::uint8_t buffer[16];
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
    // An event for the dropped bytes could surface only while messages run, so they run for a
    // while before the count is checked.
    RunFor(kQuiet);
    EXPECT_EQ(events_, 0);

    WriteMaster({'^'});
    ASSERT_TRUE(RunUntil([this] { return !received_.empty(); }));
    EXPECT_EQ(received_, Bytes{'^'});
}

TEST_F(PtyTest, WriteSendsEveryByteValueUnchanged) {
    std::vector<std::pair<serial::TraceDirection, Bytes>> trace;
    comm_.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        // The span is only a view of the bytes, so they are copied here to be compared after Write
        // has returned.
        trace.emplace_back(direction, Bytes(bytes.begin(), bytes.end()));
    };
    comm_.Open();
    const Bytes block = AllByteValues();  // 0x0A, 0x0D, XON and XOFF included
    EXPECT_EQ(comm_.Write(block.data(), static_cast<int>(block.size())), 256);
    EXPECT_EQ(ReadMaster(block.size()), block);
    EXPECT_TRUE(ReadMaster(1, kQuiet).empty());  // no CR added to the 0x0A

    Bytes traced;
    for (const auto& [direction, bytes] : trace) {
        EXPECT_EQ(direction, serial::TraceDirection::Out);
        // Write may report its block in several pieces, so they are joined in order and only the
        // whole has to match.
        traced.insert(traced.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(traced, block);
}

TEST_F(PtyTest, WriteLargerThanTheDriverQueueCompletesWhileTheReaderReads) {
    comm_.Open();
    Bytes big(64 * 1024);
    // Seven is odd, so the pattern passes through all 256 values before it repeats: index 36 holds
    // 252 and index 37 holds 259 - 256 = 3.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes got;
    // The reader needs a thread of its own because Write waits for room that only reading makes.
    // Nothing else touches got until join, so no lock is needed.
    std::thread reader([&] { got = ReadMaster(big.size()); });
    const int written = comm_.Write(big.data(), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(written, static_cast<int>(big.size()));
    EXPECT_EQ(got, big);
}

// The time-out is one deadline for the whole call: a reader that keeps
// taking a little at a time must not stretch it.
TEST_F(PtyTest, WriteGivesUpAtTheDeadlineEvenWhileBytesTrickleOut) {
    constexpr std::chrono::milliseconds kWriteTimeout{300};
    constexpr std::chrono::milliseconds kReaderPause{20};
    constexpr std::chrono::milliseconds kFarTooLate{1500};
    comm_.SetWriteTimeout(kWriteTimeout);
    comm_.Open();
    // A blocking read on an empty pty would never look at stop again, and the join below would
    // hang. With O_NONBLOCK it fails with EAGAIN, which the loop takes as nothing to read yet.
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t chunk[512];
        // At most 512 bytes leave every 20 ms, so 256 KiB needs 512 rounds, or 10.24 s. In the 300
        // ms allowed only about 15 rounds fit: steady progress, but no chance to finish.
        while (!stop) {
            std::this_thread::sleep_for(kReaderPause);
            if (read(master_, chunk, sizeof chunk) < 0 && errno != EAGAIN) break;
        }
    });
    const Bytes big(256 * 1024, 0x55);  // takes the reader about 10 s
    const Clock::time_point start = Clock::now();
    const int written = comm_.Write(big.data(), static_cast<int>(big.size()));
    const Clock::duration elapsed = Clock::now() - start;
    // The reader is stopped and joined before any check, since destroying a thread that is still
    // joinable ends the whole program.
    stop = true;
    reader.join();
    EXPECT_EQ(written, -1);
    // The lower bound catches a write that gives up early. The upper one leaves a slow machine 1.2
    // s to spare and is still far below the 10 s of a deadline renewed by each byte.
    EXPECT_GE(elapsed, kWriteTimeout);
    EXPECT_LT(elapsed, kFarTooLate);
}

TEST_F(PtyTest, ReadReturnsAtOnceWithWhatHasArrived) {
    comm_.Open();
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);

    WriteMaster({0x00, '^', 0x0A});
    ASSERT_TRUE(PollUntil([this] { return PendingAtSlave() == 3; }));
    // A short request takes two of the three bytes and must leave the third for the next Read. The
    // 0x00 and 0x0A show that neither value ends the data or gets changed.
    EXPECT_EQ(comm_.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], '^');
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
}

TEST_F(PtyTest, ReceiveEventsComeOnlyWhileMessagesAreProcessed) {
    std::thread::id eventThread;
    // The fixture's own handler is copied before it is replaced, because the new one still calls
    // it to keep events_ and received_ up to date.
    auto countAndRead = comm_.OnRxChar;
    comm_.OnRxChar = [&](TComm& sender, int count) {
        eventThread = std::this_thread::get_id();
        countAndRead(sender, count);
    };
    comm_.Open();
    WriteMaster({'^', '^'});
    ASSERT_TRUE(PollUntil([this] { return PendingAtSlave() == 2; }));
    // The bytes are there, but no message has been processed since.
    EXPECT_EQ(events_, 0);
    ASSERT_TRUE(RunUntil([this] { return received_.size() == 2; }));
    EXPECT_EQ(received_, (Bytes{'^', '^'}));
    EXPECT_EQ(eventThread, std::this_thread::get_id());
}

TEST_F(PtyTest, AHandlerThatProcessesMessagesIsNotEnteredAgain) {
    constexpr std::chrono::milliseconds kInsideHandler{100};
    int depth = 0;
    int maxDepth = 0;
    comm_.OnRxChar = [&](TComm& sender, int count) {
        // The depth goes up on entry and down on exit, so a nested call would record 2 here, even
        // if it had returned long before the check.
        maxDepth = std::max(maxDepth, ++depth);
        ++events_;
        if (events_ == 1) {
            WriteMaster({'b', 'c'});
            const Clock::time_point until = Clock::now() + kInsideHandler;
            while (Clock::now() < until) {
                // Messages run for 100 ms inside the first event while 'b' and 'c' are waiting,
                // which gives a nested event every chance to happen.
                toolkit::Application().ProcessMessages();
                std::this_thread::sleep_for(1ms);
            }
        }
        Bytes chunk(static_cast<std::size_t>(count));
        const int n = sender.Read(chunk.data(), count);
        received_.insert(received_.end(), chunk.begin(), chunk.begin() + n);
        --depth;
    };
    comm_.Open();
    WriteMaster({'a'});
    ASSERT_TRUE(RunUntil([this] { return received_.size() == 3; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(events_, 2);  // the later bytes came in an event of their own
    EXPECT_EQ(received_, (Bytes{'a', 'b', 'c'}));
}

TEST_F(PtyTest, NoReceiveEventForAClosedPort) {
    // Closed before the bytes were ever processed.
    comm_.Open();
    WriteMaster({'x'});
    ASSERT_TRUE(PollUntil([this] { return PendingAtSlave() == 1; }));
    comm_.Close();
    RunFor(kQuiet);
    EXPECT_EQ(events_, 0);

    // Closed by the handler itself, with more bytes on the way.
    comm_.OnRxChar = [this](TComm& sender, int) {
        ++events_;
        sender.Close();
        // The byte is sent after Close, from inside the handler, so a watcher still active would
        // raise a second event during the quiet time below.
        WriteMaster({'y'});
    };
    comm_.Open();
    WriteMaster({'x'});
    ASSERT_TRUE(RunUntil([this] { return events_ == 1; }));
    RunFor(kQuiet);
    EXPECT_EQ(events_, 1);
    EXPECT_FALSE(comm_.Enabled());

    // A new session is watched again.
    comm_.OnRxChar = [this](TComm& sender, int count) {
        ++events_;
        Bytes chunk(static_cast<std::size_t>(count));
        // Read fills the chunk without resizing it, so the iterators stay valid in whichever order
        // the arguments are evaluated.
        received_.insert(received_.end(), chunk.begin(),
                         chunk.begin() + sender.Read(chunk.data(), count));
    };
    comm_.Open();
    WriteMaster({'z'});
    EXPECT_TRUE(RunUntil([this] { return !received_.empty(); }));
    EXPECT_EQ(received_, Bytes{'z'});
}

// The reader unplugged: the hang-up is raised once, by whichever of the
// watcher, Read or Write notices it first, and the watcher falls silent.
TEST_F(PtyTest, AnUnplugIsReportedOnceAndStopsTheWatcher) {
    enum class First { Watcher, Read, Write };
    struct Case {
        const char* what;
        First first;
    };
    const Case cases[] = {
        {"noticed by the watcher", First::Watcher},
        {"noticed by a read", First::Read},
        {"noticed by a write", First::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case uses the pair the fixture opened; each later one finds master_ negative
        // after CloseMaster and needs a new pair.
        if (master_ < 0) {  // unplugged by the case before
            ClosePty();
            OpenPty();
        }
        comm_.Open();
        CloseMaster();
        std::optional<ECommError> first;
        std::uint8_t buffer[8];
        switch (c.first) {
            case First::Watcher:
                ASSERT_TRUE(RunUntil([&] {
                    // The watcher has no caller to throw to, so its error waits until
                    // ThrowPendingError is called; the loop keeps asking while messages run.
                    first = ErrorOf([&] { comm_.ThrowPendingError(); });
                    return first.has_value();
                }));
                break;
            case First::Read:
                first = ErrorOf([&] { comm_.Read(buffer, sizeof buffer); });
                break;
            case First::Write:
                first = ErrorOf([&] { comm_.Write(buffer, sizeof buffer); });
                break;
        }
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Text(), c.first == First::Write ? serial::kErrWrite : serial::kErrRead);
        EXPECT_EQ(first->ErrorCode(), EIO);

        const std::uint64_t wakeups = comm_.WatchWakeups();
        RunFor(kQuiet);
        // A hung-up descriptor stays ready for good, so a watcher that went on polling it would
        // wake without pause. The limit of 10 allows for a few stray wakeups.
        EXPECT_LT(comm_.WatchWakeups() - wakeups, 10u);
        EXPECT_FALSE(ErrorOf([&] { comm_.ThrowPendingError(); }));
        // Once the hang-up has been reported, Read returns 0 as on an idle line instead of raising
        // it again.
        EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
        EXPECT_EQ(events_, 0);
        // A write still fails: the device is gone.
        const auto write = ErrorOf([&] { comm_.Write(buffer, 1); });
        ASSERT_TRUE(write);
        EXPECT_EQ(write->Message(), "Write error (Error: 5) ");
        EXPECT_NO_THROW(comm_.Close());
    }
}

}  // namespace
