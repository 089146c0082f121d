// The bytes the reader expects, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "image/Image.h"
#include "protocol/Frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The requests are arrays of different lengths, hence different types. Copying each into a vector
// lets one table hold them all and lets EXPECT_EQ compare length as well as content.
template <std::size_t N>
Bytes Of(const std::array<std::uint8_t, N>& frame) {
    return Bytes(frame.begin(), frame.end());
}

struct ConstantFrame {
    const char* name;
    Bytes frame;
    Bytes wire;
};

TEST(FramesTest, ConstantRequestsAreWrittenWithTheirCounts) {
    const ConstantFrame cases[] = {
        {"boot loader", Of(protocol::kBootLoaderRequest), {0x09, 0x00, 0x02, 0x42, 0x4C, 0x05, 0x00}},
        {"erase", Of(protocol::kEraseRequest), {0x09, 0x00, 0x02, 0x45, 0x53, 0x1D, 0x00}},
        {"blank check", Of(protocol::kBlankCheckRequest), {0x09, 0x00, 0x02, 0x42, 0x43, 0x0A, 0x00}},
        {"checksum", Of(protocol::kChecksumRequest), {0x09, 0x00, 0x02, 0x43, 0x53, 0x1B, 0x00}},
        {"revision", Of(protocol::kRevisionRequest), {0x09, 0x00, 0x04, 0x52, 0x45, 0x00, 0x50, 0x4A}},
        {"application mode", Of(protocol::kAppModeRequest), {0x09, 0x00, 0x02, 0x52, 0x53, 0x0A}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame, c.wire);
        // The stored check byte is the XOR of everything before it in the frame.
        const std::size_t frameLength = 3u + c.frame[2] + 1u;
        // Three leading bytes, as many bytes as the count at index 2 says, then the check byte.
        // For erase that is 3 + 2 + 1 = 6, so its seventh byte, 0x00, lies outside the check: 09 ^
        // 00 ^ 02 ^ 45 ^ 53 = 1D. The assertion must come before the iterator arithmetic, since a
        // count too large would carry it past the end.
        ASSERT_LE(frameLength, c.frame.size());
        const Bytes head(c.frame.begin(), c.frame.begin() + static_cast<long>(frameLength) - 1);
        EXPECT_EQ(protocol::XorCheck(head), c.frame[frameLength - 1]);
    }
}

TEST(FramesTest, ProgramRequestCarriesTheTwoLowSizeBytes) {
    struct Case {
        std::int32_t size;
        Bytes wire;
    };
    // 300 is 0x012C, so the size bytes are 01 2C and the check is 0x49 ^ 0x01 ^ 0x2C = 0x64, 0x49
    // being the XOR of the five non-zero bytes before them. 65536 and 262144 have no low 16 bits
    // set and give the same frame.
    const Case cases[] = {
        {300, {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x01, 0x2C, 0x64, 0x00}},
        {3, {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x00, 0x03, 0x4A, 0x00}},
        {65536, {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x00, 0x00, 0x49, 0x00}},
        {262144, {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x00, 0x00, 0x49, 0x00}},
        {70000, {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x11, 0x70, 0x49 ^ 0x11 ^ 0x70, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const image::SizeBytes size = image::SizeBytesOf(c.size);
        EXPECT_EQ(Of(protocol::ProgramRequest(size.hi, size.lo)), c.wire);
    }
}

TEST(FramesTest, BlockFramesCountModulo256AndCheckOnlyTheData) {
    const Bytes image{0x12, 0x34, 0x56};
    const protocol::BlockFrame small = protocol::MakeBlock(image, 0, 3);
    EXPECT_EQ(Of(small.header), (Bytes{0x06, 0x03}));
    EXPECT_EQ(small.check, 0x70);  // 12 ^ 34 ^ 56: the header is not included

    Bytes big(300);
    // The cast wraps after 255, so the first 256 bytes hold each value once and their XOR cancels
    // to zero.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    const protocol::BlockFrame full = protocol::MakeBlock(big, 0, 256);
    EXPECT_EQ(Of(full.header), (Bytes{0x06, 0x00}));
    EXPECT_EQ(full.data.size(), 256u);
    EXPECT_EQ(full.check, 0x00);  // 0 ^ 1 ^ ... ^ 255
    // The arguments are image, offset and length: 256 + 44 reaches the image's end exactly. A
    // length of 44 fits the count byte as 0x2C, whereas 256 wraps to 0x00.
    const protocol::BlockFrame last = protocol::MakeBlock(big, 256, 44);
    EXPECT_EQ(Of(last.header), (Bytes{0x06, 0x2C}));
    EXPECT_EQ(last.data.front(), 0x00);  // byte 256 of the image
    EXPECT_EQ(last.data.size(), 44u);
}

}  // namespace
