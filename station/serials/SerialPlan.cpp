/*
 * Holds the rules for a serial number inside an image: which plans are valid, how large a serial
 * each format can carry, and which bytes stand for it. PlanProblem checks a plan by itself and
 * FitProblem checks it against an image size; UnitImage expects both to have passed, then puts the
 * result of SerialBytes into a copy of the image. SerialLength is the shared measure for the fit
 * check and the bytes written, so the two agree.
 */
#include "station/serials/SerialPlan.h"

#include <array>
#include <cassert>

namespace station::serials {
namespace {

// Read in both directions, by FormatName and ParseFormat. A format without a row here would be
// named "?" and could not be parsed.
constexpr std::array<std::pair<SerialFormat, std::string_view>, 6> kNames{{
    {SerialFormat::U32Le, "u32le"},
    {SerialFormat::U32Be, "u32be"},
    {SerialFormat::U16Le, "u16le"},
    {SerialFormat::U16Be, "u16be"},
    {SerialFormat::AsciiDec, "ascii-dec"},
    {SerialFormat::AsciiHex, "ascii-hex"},
}};

// base^width - 1, or kMaxSerial once that is larger (also where the power
// would not fit 64 bits: 10^20).
std::uint64_t PowerLimit(std::uint64_t base, int width) {
    // A width of 0 or less skips the loop and gives a limit of 0.
    std::uint64_t power = 1;
    for (int i = 0; i < width; ++i) {
        // Tested by division before multiplying, so the product cannot overflow. Decimal width 15
        // still gives 10^15 - 1; from width 16 on the cap is returned, and for hex from width 14
        // on.
        if (power > kMaxSerial / base) return kMaxSerial;
        power *= base;
    }
    return std::min(power - 1, kMaxSerial);
}

}  // namespace

std::string_view FormatName(SerialFormat format) {
    for (const auto& [f, name] : kNames)
        if (f == format) return name;
    return "?";
}

std::optional<SerialFormat> ParseFormat(std::string_view name) {
    for (const auto& [f, known] : kNames)
        if (known == name) return f;
    return std::nullopt;
}

bool IsAscii(SerialFormat format) {
    return format == SerialFormat::AsciiDec || format == SerialFormat::AsciiHex;
}

std::size_t SerialLength(const SerialPlan& plan) {
    switch (plan.format) {
        case SerialFormat::U32Le:
        case SerialFormat::U32Be:
            return 4;
        case SerialFormat::U16Le:
        case SerialFormat::U16Be:
            return 2;
        case SerialFormat::AsciiDec:
        case SerialFormat::AsciiHex:
            // A negative width counts as 0; cast directly it would become a huge length.
            return static_cast<std::size_t>(std::max(plan.width, 0));
    }
    return 0;
}

std::uint64_t FormatLimit(const SerialPlan& plan) {
    switch (plan.format) {
        case SerialFormat::U32Le:
        case SerialFormat::U32Be:
            return 0xFFFFFFFFULL;
        case SerialFormat::U16Le:
        case SerialFormat::U16Be:
            return 0xFFFFULL;
        case SerialFormat::AsciiDec:
            return PowerLimit(10, plan.width);
        case SerialFormat::AsciiHex:
            return PowerLimit(16, plan.width);
    }
    return 0;
}

std::optional<std::string> PlanProblem(const SerialPlan& plan) {
    const std::string format(FormatName(plan.format));
    // The checks run in a fixed order and the first failure is the one reported. The width comes
    // before FormatLimit, which computes with it.
    if (plan.offset < 0) return "\"offset\" must not be negative";
    if (IsAscii(plan.format)) {
        // The width has to be settled before the limit for "first" and "last" is worked out from
        // it.
        if (plan.width < kMinWidth || plan.width > kMaxWidth)
            return "\"width\" must be " + std::to_string(kMinWidth) + " ... " +
                   std::to_string(kMaxWidth) + " for " + format;
    } else if (plan.width != 0) {
        return "\"width\" is for the ASCII formats only, not " + format + " (" +
               std::to_string(SerialLength(plan)) + " bytes)";
    }
    for (auto [name, value] :
         {std::pair{"first", plan.first}, {"last", plan.last}, {"step", plan.step}}) {
        // With serials and step both capped here, a serial plus one step stays below 2^54 and
        // cannot wrap in 64 bits.
        if (value > kMaxSerial)
            return "\"" + std::string(name) + "\" " + std::to_string(value) + " is above " +
                   std::to_string(kMaxSerial) +
                   " (2^53 - 1, the largest serial a record's JSON number carries exactly)";
    }
    const std::uint64_t limit = FormatLimit(plan);
    const std::string width = IsAscii(plan.format) ? " of width " + std::to_string(plan.width) : "";
    // For ascii-dec of width 4 the limit is 9999, so a "last" of 10000 is refused here.
    for (auto [name, value] : {std::pair{"first", plan.first}, {"last", plan.last}}) {
        if (value > limit)
            return "\"" + std::string(name) + "\" " + std::to_string(value) + " does not fit " +
                   format + width + " (at most " + std::to_string(limit) + ")";
    }
    if (plan.step < 1) return "\"step\" must be 1 or more";
    // Equal ends are a valid range of one serial. The step need not land on "last": 1 to 10 by 4
    // passes.
    if (plan.first > plan.last)
        return "the range is empty: \"first\" " + std::to_string(plan.first) +
               " is above \"last\" " + std::to_string(plan.last);
    return std::nullopt;
}

std::string SerialBytes(const SerialPlan& plan, std::uint64_t serial) {
    // With NDEBUG nothing checks this, and a serial that is too large would lose its upper bytes
    // or digits.
    assert(serial <= FormatLimit(plan));
    std::string bytes;
    switch (plan.format) {
        case SerialFormat::U32Le:
        case SerialFormat::U16Le:
            // Lowest byte first: 0x1234 as u16le gives 34 12.
            for (std::size_t i = 0; i < SerialLength(plan); ++i)
                bytes.push_back(static_cast<char>((serial >> (8 * i)) & 0xFF));
            break;
        case SerialFormat::U32Be:
        case SerialFormat::U16Be:
            // Highest byte first: 0x1234 as u16be gives 12 34. The decrement sits in the condition
            // because an unsigned index can never go below 0.
            for (std::size_t i = SerialLength(plan); i-- > 0;)
                bytes.push_back(static_cast<char>((serial >> (8 * i)) & 0xFF));
            break;
        case SerialFormat::AsciiDec:
        case SerialFormat::AsciiHex: {
            const std::uint64_t base = plan.format == SerialFormat::AsciiDec ? 10 : 16;
            // The zeros are the padding; digits then overwrite them from the right until the
            // serial is used up. 1000 at width 8 becomes "00001000", 255 in hex at width 4 "00FF",
            // and 0 stays all zeros.
            bytes.assign(SerialLength(plan), '0');
            for (std::size_t i = bytes.size(); i-- > 0 && serial > 0; serial /= base)
                bytes[i] = "0123456789ABCDEF"[serial % base];
            break;
        }
    }
    return bytes;
}

std::optional<std::string> FitProblem(const SerialPlan& plan, std::int64_t imageSize) {
    const auto length = static_cast<std::int64_t>(SerialLength(plan));
    // The length is subtracted from the image size instead of added to the offset, so a huge
    // offset cannot overflow. Four bytes at offset 252 fit an image of 256, at 253 they do not; an
    // image shorter than the serial gives a negative bound and fails.
    if (plan.offset >= 0 && imageSize >= 0 && plan.offset <= imageSize - length)
        return std::nullopt;
    return "the serial (" + std::to_string(length) + " bytes at offset " +
           std::to_string(plan.offset) + ") does not fit inside the image of " +
           std::to_string(imageSize) + " bytes";
}

std::string UnitImage(const std::string& image, const SerialPlan& plan, std::uint64_t serial) {
    assert(!FitProblem(plan, static_cast<std::int64_t>(image.size())));
    std::string unit = image;
    const std::string bytes = SerialBytes(plan, serial);
    // As many bytes are taken out as put in, which keeps the image's size and everything after the
    // serial in place.
    unit.replace(static_cast<std::size_t>(plan.offset), bytes.size(), bytes);
    return unit;
}

}  // namespace station::serials
