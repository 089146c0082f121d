// Bytes that arrive while a block goes out, before its check byte: the
// reader answers a block only after that byte, so a "^" or "+" then is a late
// answer to an earlier block and goes; anything else is the reader's word on
// this block and stays for the block's own tests.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "protocol/Programming.h"
#include "protocol/StatusTexts.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/LineBench.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct EarlyCase {
    const char* name;
    std::size_t imageSize;
    const char* early;  // arrives once the first block's data is out, before its check byte
    const char* status;
    toolkit::TColor color;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyAnswerTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyAnswerTest, OnlyLateAcknowledgementsAreDropped) {
    const EarlyCase& c = GetParam();
    testsupport::FreshDialogs();
    testsupport::ScaledTimers scale(40);  // an early "!" before a final block waits out its window
    testsupport::LineBench bench;
    const Bytes bytes = testsupport::Pattern(c.imageSize, 7);
    // A second descriptor on the same line tells when the bytes are in the
    // line's input queue, ready for the tool's next read.
    const int probe = ::open(bench.reader.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool sent = false;
    bench.comm.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> chunk) {
        if (sent || direction != serial::TraceDirection::Out || chunk.size() != std::min<std::size_t>(c.imageSize, 256))
            return;
        sent = true;
        bench.reader.Inject(c.early);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int waiting = 0;
        while ((::ioctl(probe, FIONREAD, &waiting) != 0 || waiting < static_cast<int>(std::strlen(c.early))) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    testsupport::App().Dispatch([&] { protocol::Program(bench.line, bench.gauge, testsupport::ImageOf(bytes)); });
    ::close(probe);

    ASSERT_TRUE(sent);
    EXPECT_EQ(bench.status.Caption(), c.status);
    EXPECT_EQ(bench.status.FontColor(), c.color);
    if (c.color == toolkit::clBlue) {
        EXPECT_TRUE(bench.reader.Memory() == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyAnswerTest,
    ::testing::Values(
        EarlyCase{"late_ack_on_a_full_block", 600, "^", protocol::kOkText, toolkit::clBlue},
        EarlyCase{"late_resend_request_on_a_full_block", 600, "+", protocol::kOkText, toolkit::clBlue},
        EarlyCase{"refusal_on_a_full_block", 600, "!", protocol::kTransferFailedText, toolkit::clRed},
        EarlyCase{"noise_around_an_ack_on_a_full_block", 600, "x^", protocol::kTransferFailedText,
                  toolkit::clRed},
        EarlyCase{"late_ack_on_a_final_block", 100, "^^", protocol::kOkText, toolkit::clBlue},
        EarlyCase{"refusal_on_a_final_block", 100, "!", protocol::kTimeOutText, toolkit::clRed}),
    [](const ::testing::TestParamInfo<EarlyCase>& row) { return std::string(row.param.name); });

}  // namespace
