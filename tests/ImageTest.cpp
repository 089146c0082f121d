// Size bytes, the checksum and the file error table.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "image/Image.h"

namespace {

TEST(ImageTest, ChecksumIsTheLow16BitsOfTheSumInFourUpperCaseDigits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // 257 bytes of 0xFF sum to 65535, the largest value that fits; one more gives 65790 = 0x100FE,
    // whose carry is dropped to leave 00FE. Small sums keep their leading zeros.
    const Case cases[] = {
        {{0x12, 0x34, 0x56}, "009C"},
        {std::vector<std::uint8_t>(257, 0xFF), "FFFF"},
        {std::vector<std::uint8_t>(258, 0xFF), "00FE"},
        {{0x00}, "0000"},
        {{0xAB}, "00AB"},
        {std::vector<std::uint8_t>(262144, 0xFF), "0000"},  // 262144 * 255 = 0x3FC0000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(image::ChecksumText(c.bytes), c.text);
    }
}

TEST(ImageTest, SizeBytesDropEverythingAbove16Bits) {
    struct Case {
        std::int32_t size;
        std::uint8_t hi;
        std::uint8_t lo;
    };
    // 70000 - 65536 = 4464 = 0x1170, hence 0x11 and 0x70. Exact multiples of 65536 give two zero
    // bytes.
    const Case cases[] = {{300, 0x01, 0x2C}, {256, 0x01, 0x00}, {1, 0x00, 0x01},
                          {65536, 0x00, 0x00}, {262144, 0x00, 0x00}, {70000, 0x11, 0x70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const image::SizeBytes size = image::SizeBytesOf(c.size);
        EXPECT_EQ(size.hi, c.hi);
        EXPECT_EQ(size.lo, c.lo);
    }
    EXPECT_EQ(image::HexByte(0x2C), "2C");
}

TEST(ImageTest, FileErrorsMapLinuxCausesToTheirCodesAndTexts) {
    struct Case {
        int error;
        int code;
        const char* text;
    };
    // Several causes share one code, but the code alone does not settle the text: EIO is 5 on
    // Linux, so it has the same Code() as EACCES yet must read "I/O error 5". An errno outside the
    // table, such as ENOSPC, keeps its own number.
    const Case cases[] = {
        {ENOENT, 2, "File not found"},        {ENOTDIR, 3, "Invalid filename"},
        {ENAMETOOLONG, 3, "Invalid filename"}, {EMFILE, 4, "Too many open files"},
        {ENFILE, 4, "Too many open files"},   {EACCES, 5, "File access denied"},
        {EPERM, 5, "File access denied"},     {EROFS, 5, "File access denied"},
        {EISDIR, 5, "File access denied"},    {EIO, EIO, "I/O error 5"},
        {ENOSPC, ENOSPC, "I/O error 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const image::EInOutError error = image::EInOutError::FromErrno(c.error);
        EXPECT_EQ(error.Code(), c.code);
        EXPECT_EQ(error.Message(), c.text);
    }
    // Here the code is given directly, with no errno mapping. "Disk full" belongs to code 101,
    // while ENOSPC above stays "I/O error 28"; a code without a text of its own, like 32, gets the
    // numbered form.
    EXPECT_EQ(image::EInOutError(100).Message(), "Read beyond end of file");
    EXPECT_EQ(image::EInOutError(101).Message(), "Disk full");
    EXPECT_EQ(image::EInOutError(106).Message(), "Invalid numeric input");
    EXPECT_EQ(image::EInOutError(32).Message(), "I/O error 32");
}

}  // namespace
