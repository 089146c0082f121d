#pragma once
// Shared by the TComm suites: error capture and a pty pair whose master plays the reader while the tool opens the slave.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/Comm.h"
#include "tests/core/TestCore.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

namespace serial::fixture {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using serial::ECommError;
using serial::TComm;
using Bytes = std::vector<std::uint8_t>;

using testsupport::FreshDialogs;
using testsupport::kEventLimit;
using testsupport::OpenFdCount;
using testsupport::PollUntil;
using testsupport::RunFor;
using testsupport::RunUntil;
using testsupport::ScopedEnv;

// Each pass of reading the master waits at most this long.
inline constexpr std::chrono::milliseconds kTick{10};
// How long "nothing more happens" is watched for.
inline constexpr std::chrono::milliseconds kQuiet{200};

inline std::optional<ECommError> ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& error) {
        return error;
    }
    return std::nullopt;
}

// ---- A pty pair: the tool opens the slave, the test plays the reader ------

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenPty();
        comm_.OnRxChar = [this](TComm& sender, int count) {
            ++events_;
            EXPECT_EQ(&sender, &comm_);
            EXPECT_GE(count, 1);
            Bytes chunk(static_cast<std::size_t>(count));
            const int n = sender.Read(chunk.data(), count);
            received_.insert(received_.end(), chunk.begin(), chunk.begin() + std::max(n, 0));
        };
    }

    void TearDown() override {
        comm_.Close();
        ClosePty();
    }

    void OpenPty() {
        char name[128] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // A slave fd of our own keeps the master from seeing EIO between the
        // tool's sessions; raw so that it changes no byte itself.
        termios t = SlaveTermios();
        cfmakeraw(&t);
        SetSlaveTermios(t);
        comm_.SetDeviceName(path_);
    }
    void ClosePty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    termios SlaveTermios() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }
    void SetSlaveTermios(const termios& t) const { EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0); }
    // The master shows the settings that the tool gave the slave.
    termios MasterTermios() const {
        termios t{};
        EXPECT_EQ(tcgetattr(master_, &t), 0);
        return t;
    }
    speed_t MasterSpeed() const {
        const termios t = MasterTermios();
        return cfgetospeed(&t);
    }
    int Exclusive() const {
        int flag = -1;
        EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &flag), 0);
        return flag;
    }
    int PendingAtSlave() const {
        int count = -1;
        EXPECT_EQ(ioctl(slave_, FIONREAD, &count), 0);
        return count;
    }

    void WriteMaster(const Bytes& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes until `count` have come or the limit passes.
    Bytes ReadMaster(std::size_t count, std::chrono::milliseconds limit = kEventLimit) const {
        Bytes bytes;
        const Clock::time_point deadline = Clock::now() + limit;
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
            std::uint8_t chunk[4096];
            const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    void CloseMaster() {
        close(master_);
        master_ = -1;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    TComm comm_;
    int events_ = 0;
    Bytes received_;
};

}  // namespace serial::fixture
