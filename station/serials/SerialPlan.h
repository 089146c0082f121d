#pragma once
// How a station writes each unit's serial number into its image: where
// (a byte offset), in which form (binary of 2 or 4 bytes in either byte
// order, or ASCII digits of a fixed width), and which serials a job may give
// out (first ... last, every step-th). Records carry the serial as a JSON
// number, which every reader reads exactly only up to 2^53 - 1: no serial
// goes above it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace station::serials {

/// The largest serial of any plan: 2^53 - 1.
inline constexpr std::uint64_t kMaxSerial = 9007199254740991ULL;
/// The widths an ASCII serial may have.
inline constexpr int kMinWidth = 1;
inline constexpr int kMaxWidth = 20;

enum class SerialFormat { U32Le, U32Be, U16Le, U16Be, AsciiDec, AsciiHex };

struct SerialPlan {
    std::int64_t offset = 0;  // byte offset of the serial in the image
    SerialFormat format = SerialFormat::U32Le;
    int width = 0;  // the ASCII formats' characters (zero-padded); 0 for the binary ones
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t step = 1;
    bool reuseFailed = false;  // a failed unit's serial goes back to the pool

    bool operator==(const SerialPlan&) const = default;
};

/// "u32le", "ascii-hex" ...: the job's names of the formats.
std::string_view FormatName(SerialFormat format);
std::optional<SerialFormat> ParseFormat(std::string_view name);
bool IsAscii(SerialFormat format);

/// The bytes a serial takes in the image: 4, 2, or the plan's width.
std::size_t SerialLength(const SerialPlan& plan);

/// The largest serial the plan's format can hold (never above kMaxSerial):
/// 65535, 4294967295, 10^width - 1 or 16^width - 1.
std::uint64_t FormatLimit(const SerialPlan& plan);

/// What is wrong with the plan, naming the field as the job names it
/// ("\"last\" 70000 does not fit u16le (at most 65535)"), or nothing.
std::optional<std::string> PlanProblem(const SerialPlan& plan);

/// The bytes to write for `serial` (which must fit the plan's format):
/// little- or big-endian binary, or upper-case digits zero-padded to width.
std::string SerialBytes(const SerialPlan& plan, std::uint64_t serial);

/// Why the serial does not fit inside an image of `imageSize` bytes
/// (offset + length beyond its end), or nothing.
std::optional<std::string> FitProblem(const SerialPlan& plan, std::int64_t imageSize);

/// `image` with the serial's bytes in their place: the same size, every
/// other byte as it was. The plan must fit the image (FitProblem).
std::string UnitImage(const std::string& image, const SerialPlan& plan, std::uint64_t serial);

}  // namespace station::serials
