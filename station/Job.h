#pragma once
// A job: what an engineer prepares for a station and an operator only
// opens. One JSON file names the job, its image and the image's SHA-256,
// whether every unit is verified, the record file and the fixtures (a port
// and a label each):
//
//   {
//     "name": "TVK-200 main firmware 2.4",
//     "image": "TVK_200_2.4.bin",
//     "sha256": "20321f01...",
//     "verify": true,
//     "record": "units.jsonl",
//     "fixtures": [{"port": "COM5", "label": "left"}, {"port": "COM6", "label": "right"}]
//   }
//
// "name", "image", "sha256" and "fixtures" must be there; "verify" is true,
// "read_revision" false and "record" null (no record file) when left out, a fixture's "label" ""
// (the station names it by its port). A field the tool does not know is
// refused, so that a misspelt "verfy" or "recrod" is caught before a shift
// runs on settings nobody meant; so is a field given twice, however its
// name is written ("ver\u0069fy" is "verify"). A name, a label, a port or a
// path is UTF-8 without what would change how it reads where it is shown:
// control characters, bidirectional controls, line breaks, invisible
// format characters, unpaired surrogates (JobText.h).
#include <optional>
#include <string>
#include <vector>

#include "records/RunOptions.h"
#include "station/serials/SerialPlan.h"

namespace station {

/// The most fixtures of one job, as a station takes them.
inline constexpr std::size_t kMaxJobFixtures = 16;
/// The largest "limit" and "lockout_after".
inline constexpr int kMaxJobCount = 100000000;
/// A job file larger than this is no job (and is not read).
inline constexpr long kMaxJobFileSize = 1 << 20;

struct JobFixture {
    std::string port;   // "COM5" or an absolute device path
    std::string label;  // may be ""
};

struct Job {
    std::string name;
    std::string image;                  // resolved: relative paths against the job file's folder
    std::string sha256;                 // 64 lower-case hex digits
    bool verify = true;
    /// Each unit's reader is asked for its revision before application mode
    /// (its record's reader_revision); false when left out.
    bool readRevision = false;
    std::optional<std::string> record;  // resolved like image; none: no record file
    std::vector<JobFixture> fixtures;   // 1 ... 16, ports distinct
    // The station's network service: where it listens ("[ADDRESS:]PORT"),
    // its control port, whether units start on a command ("trigger":
    // "remote"), the token's file and the TLS certificate and key (resolved
    // like image).
    std::optional<std::string> listen, control;
    bool remoteTrigger = false;
    std::optional<std::string> tokenFile, tlsCertificate, tlsKey;
    // Who runs it and what each unit is: "operator": "required" (a station
    // of the job starts only with an operator's name), "unit_id" (where
    // each unit's identity comes from), "reflash" (a unit already passed in
    // the record file may be flashed again).
    bool operatorRequired = false;
    records::UnitIdSource unitId = records::UnitIdSource::None;
    bool reflash = false;
    /// The job file's own SHA-256 as ReadJob read it ("" for a job not read
    /// from a file): the records name exactly which job ran.
    std::string fileSha256;
    // Each unit's serial number ("serial", serials/PlanJson.h) and the
    // ledger of the serials issued ("ledger", resolved like record).
    std::optional<serials::SerialPlan> serial;
    std::optional<std::string> ledger;
    // The production order: the passed units it needs ("limit"), and the
    // failed units in a row after which a fixture is locked out until a
    // technician releases it ("lockout_after"); none when left out.
    std::optional<int> limit, lockoutAfter;
    // The database the records also go to ("database": a libpq connection
    // string without a password; needs "record") and the file of its
    // password ("database_password_file", resolved like record).
    std::optional<std::string> database, databasePasswordFile;
};

/// Reads and checks a job file (JSON). Empty with a clear problem text:
/// "cannot read the job FILE: ..." when the file cannot be read or is not
/// JSON, "job FILE: ..." naming the field that is missing or wrong. Only
/// the file is checked: whether the image is there and has the job's
/// SHA-256 is the station's check before it starts (Supervisor::Prepare).
/// The job file is opened as a file only, and read only if it is a regular
/// file of at most kMaxJobFileSize bytes; its paths are taken as they are
/// written (no "~", no variables, no shell).
std::optional<Job> ReadJob(const std::string& path, std::string& problem);

/// Writes `job` in the format ReadJob reads (paths as given), atomically
/// (temp file + rename). False with the problem: a job that ReadJob would
/// refuse (a field named as ReadJob names it), or the file not written.
bool WriteJob(const Job& job, const std::string& path, std::string& problem);

/// What is wrong with `job` as ReadJob checks it (a field named), or
/// nothing. Ports are to be written as ReadJob gives them ("COM5").
std::optional<std::string> JobProblem(const Job& job);

/// The station's options for `job`: station, ports, file, verify,
/// readRevision, expectSha256, record.
records::RunOptions StationOptions(const Job& job);

/// The serial ledger of `job`: its "ledger", else beside its record file
/// ("<record>.serials.jsonl"); none without either (a job with a "serial"
/// then cannot start: a serial issued must be on disk first).
std::optional<std::string> LedgerPathOf(const Job& job);

/// The fixtures' labels in order, as the Supervisor takes them.
std::vector<std::string> Labels(const Job& job);

}  // namespace station
