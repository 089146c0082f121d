#pragma once
// One download as a bench keeps it: a JSON object on one line (JSON Lines),
// appended to a record file that several tools may share.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/JsonWriter.h"
#include "sequence/Result.h"
#include "sequence/Step.h"

namespace records {

/// The USB adapter behind the device, as the system names it.
struct Adapter {
    std::string vid, pid, serial, product;
    bool operator==(const Adapter&) const = default;
};

struct RunRecord {
    /// This line's own identity (a random UUID): a copy shipped elsewhere
    /// is told from another line with the same fields.
    std::string recordId;
    std::chrono::system_clock::time_point start, end;
    std::string port;    // as given
    std::string device;  // the path opened
    std::optional<std::string> label;  // the fixture's, at a job's station
    std::optional<Adapter> adapter;
    /// The unit's identity (scanned, a remote start's, its serial); none otherwise.
    std::optional<std::string> unit;
    /// The serial number written into the unit's image, when the job writes one.
    std::optional<std::uint64_t> serial;
    std::string image;  // absolute path
    std::int64_t size = 0;
    std::string checksum;  // four hex digits
    std::string sha256;
    /// The image as this unit got it (its serial written in), when it differs
    /// from the job's: what its verify compared against.
    std::optional<std::string> unitChecksum, unitSha256;
    sequence::Result result = sequence::Result::Complete;
    std::string status;  // bytes as the window showed them
    /// What happened where the status says too little ("block 5 of 12
    /// refused by the reader"); none otherwise.
    std::optional<std::string> reason;
    std::optional<sequence::Step> failedStep;
    std::optional<bool> verified;               // what the verify step found; none without one
    std::optional<std::string> readerChecksum;  // bytes from the reader
    /// The reader's answer to the revision query, as it came ("" for none);
    /// none when the download did not ask (a job's "read_revision").
    std::optional<std::string> readerRevision;
    std::int64_t blocks = 0;
    std::int64_t resends = 0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    int run = 1;
    std::string tool;
    std::string host;
    /// The job that ran (its name, and its file's SHA-256 as the station read
    /// it at start), and who ran it; none without.
    std::optional<std::string> job, jobSha256;
    std::optional<std::string> operatorName;
    bool operator==(const RunRecord&) const = default;
};

/// A random UUID (version 4), lower case: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string NewRecordId();

/// The record's name of a result: "complete", "failed", "error", "interrupted".
const char* ResultName(sequence::Result result);
/// The record's name of a step: "probe", "boot-loader", "erase",
/// "blank-check", "program", "verify", "completion".
const char* StepName(sequence::Step step);

/// The step or result of a name above; nothing for any other text.
std::optional<sequence::Step> ParseStep(std::string_view name);
std::optional<sequence::Result> ParseResult(std::string_view name);

/// The fields every line of a run ends with: "job", "job_sha256", "operator"
/// (null without).
JsonObject RunIdentity(const std::optional<std::string>& job, const std::optional<std::string>& jobSha256,
                       const std::optional<std::string>& operatorName);
/// The record as one JSON object, its fields in the documented order.
JsonObject ToJson(const RunRecord& record);
/// The same as one line, with its newline.
std::string ToJsonLine(const RunRecord& record);

}  // namespace records
