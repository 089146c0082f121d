/*
 * Turns a download's record into the JSON line kept for it, and gives results, steps and unit
 * sources their text names. ToJson lays out the fields in a fixed order, merges in what
 * RunIdentity builds, and ends with the record's identity; that is copied from the record, so the
 * caller has to set it first, as with NewRecordId. The three parsers call the matching name
 * function for each candidate, so a spelling stands in one place and what is written reads back.
 */
#include "records/RunRecord.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <random>

#include "records/RunOptions.h"

namespace records {
namespace {

// The key is written either way, so a missing value shows as null and every line has the same set
// of fields.
JsonObject& TextOrNull(JsonObject& json, std::string_view name, const std::optional<std::string>& text) {
    return text ? json.Text(name, *text) : json.Null(name);
}

}  // namespace

using sequence::Result;
using sequence::Step;

const char* ResultName(Result result) {
    switch (result) {
        case Result::Complete: return "complete";
        case Result::Failed: return "failed";
        case Result::Error: return "error";
        case Result::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a result added without a name.
    return "error";
}

const char* StepName(Step step) {
    switch (step) {
        case Step::Probe: return "probe";
        case Step::BootLoader: return "boot-loader";
        case Step::Erase: return "erase";
        case Step::BlankCheck: return "blank-check";
        case Step::Program: return "program";
        case Step::Verify: return "verify";
        case Step::Completion: return "completion";
    }
    return "";
}

// Exact and case-sensitive: "erase" gives Step::Erase, "Erase" gives none. A new step has to join
// this list as well as StepName, or its name would be written but not read back.
std::optional<Step> ParseStep(std::string_view name) {
    for (Step step : {Step::Probe, Step::BootLoader, Step::Erase, Step::BlankCheck, Step::Program, Step::Verify,
                      Step::Completion})
        if (name == StepName(step)) return step;
    return std::nullopt;
}

std::optional<Result> ParseResult(std::string_view name) {
    for (Result result : {Result::Complete, Result::Failed, Result::Error, Result::Interrupted})
        if (name == ResultName(result)) return result;
    return std::nullopt;
}

JsonObject ToJson(const RunRecord& r) {
    JsonObject adapter;
    if (r.adapter)
        adapter.Bytes("vid", r.adapter->vid)
            .Bytes("pid", r.adapter->pid)
            .Bytes("serial", r.adapter->serial)
            .Bytes("product", r.adapter->product);
    JsonObject json;
    // Converting to a double duration keeps the fraction: 1500 ms between start and end gives 1.5.
    json.Time("time", r.start)
        .Time("end", r.end)
        .Fixed("seconds", std::chrono::duration<double>(r.end - r.start).count())
        .Text("port", r.port)
        .Text("device", r.device);
    TextOrNull(json, "label", r.label);
    if (r.adapter)
        json.Object("adapter", adapter);
    else
        json.Null("adapter");
    TextOrNull(json, "unit", r.unit);
    // Tests whether a serial is there, not its value: serial 0 is written as 0, not as null.
    if (r.serial)
        json.Integer("serial", static_cast<std::int64_t>(*r.serial));
    else
        json.Null("serial");
    json.Text("image", r.image)
        .Integer("size", r.size)
        .Bytes("checksum", r.checksum)
        .Bytes("sha256", r.sha256)
        .BytesOrNull("unit_checksum", r.unitChecksum)
        .BytesOrNull("unit_sha256", r.unitSha256)
        .Bytes("result", ResultName(r.result))
        .Bytes("status", r.status)
        .BytesOrNull("reason", r.reason);
    if (r.failedStep)
        json.Bytes("failed_step", StepName(*r.failedStep));
    else
        json.Null("failed_step");
    return json.Bool("verified", r.verified)
        .BytesOrNull("reader_checksum", r.readerChecksum)
        .BytesOrNull("reader_revision", r.readerRevision)
        .Integer("blocks", r.blocks)
        .Integer("resends", r.resends)
        .Integer("bytes_sent", r.bytesSent)
        .Integer("bytes_received", r.bytesReceived)
        .Integer("run", r.run)
        .Bytes("tool", r.tool)
        .Text("host", r.host)
        .Merge(RunIdentity(r.job, r.jobSha256, r.operatorName))
        .Bytes("record_id", r.recordId);
}

JsonObject RunIdentity(const std::optional<std::string>& job, const std::optional<std::string>& jobSha256,
                       const std::optional<std::string>& operatorName) {
    JsonObject json;
    TextOrNull(json, "job", job);
    json.BytesOrNull("job_sha256", jobSha256);
    // TextOrNull hands back a reference to the local object; returning by value copies it before
    // the local goes.
    return TextOrNull(json, "operator", operatorName);
}

const char* UnitIdName(UnitIdSource source) {
    switch (source) {
        case UnitIdSource::None: return "none";
        case UnitIdSource::Scan: return "scan";
        case UnitIdSource::Serial: return "serial";
        case UnitIdSource::Remote: return "remote";
    }
    return "none";
}

std::optional<UnitIdSource> ParseUnitId(const std::string& name) {
    for (UnitIdSource source : {UnitIdSource::None, UnitIdSource::Scan, UnitIdSource::Serial, UnitIdSource::Remote})
        if (name == UnitIdName(source)) return source;
    return std::nullopt;
}

// Sixteen random bytes become 36 characters: 32 hex digits and four dashes.
std::string NewRecordId() {
    std::array<std::uint8_t, 16> bytes{};
    // getrandom never fails for 16 bytes once the pool is ready; should it,
    // the time and the pid still make the line's identity unlikely to repeat.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // The pid is shifted into the high bits, so two processes that read the same clock tick
        // still get different seeds.
        std::uint64_t seed = static_cast<std::uint64_t>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 40);
        std::mt19937_64 random(seed);
        // Fills all sixteen bytes anew, whatever a short getrandom left there; each takes the low
        // eight bits of one draw.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    }
    // Keeps the low half of the byte and sets the high one: 0xA7 becomes 0x47, so the third group
    // begins with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are fixed: 0xFF becomes 0xBF, and the fourth group begins with 8, 9, a
    // or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash goes before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::string ToJsonLine(const RunRecord& record) { return ToJson(record).Line(); }

}  // namespace records
