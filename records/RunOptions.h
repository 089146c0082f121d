#pragma once
// What a run was asked to do, as the command line or a job gives it: the
// plain download, several ports and a station all start from these.
#include <optional>
#include <string>
#include <vector>

namespace records {

/// Where a station's unit gets its identity (its record's "unit"): none; a
/// scan of its label (or typed); the serial number the station writes into
/// it; the start command of the network service.
enum class UnitIdSource { None, Scan, Serial, Remote };

struct RunOptions {
    std::string port;                  // "COM4" (any case) or a device path
    std::vector<std::string> ports;    // every --port in order (port is the first)
    std::string file;                  // the image
    int repeat = 1;                    // downloads to run ("Continue?" answered Yes until then)
    std::optional<std::string> trace;  // file for the wire trace, "-" for standard output
    bool verify = false;               // check every download against the reader's checksum
    bool readRevision = false;         // ask every reader for its revision (a job's "read_revision")
    std::optional<std::string> expectChecksum;  // four upper-case hex digits the image must sum to
    std::optional<std::string> expectSha256;    // 64 lower-case hex digits
    std::optional<std::string> record;          // JSON Lines file, one line per download
    bool station = false;  // loop: wait for a unit, download it, wait until it leaves
    bool quiet = false;    // only errors and the summary
    // The station's network service (a job names the last three).
    std::optional<std::string> listen;   // "[ADDRESS:]PORT" of its HTTP service
    std::optional<std::string> control;  // "[ADDRESS:]PORT" of its control port
    bool remoteTrigger = false;          // a unit found starts when a command says so
    std::optional<std::string> tokenFile;
    std::optional<std::string> tlsCertificate, tlsKey;
    // Who runs it and what each unit is.
    std::optional<std::string> operatorName;  // --operator, or asked for at the window's Start
    bool operatorRequired = false;            // a job's "operator": "required"
    UnitIdSource unitId = UnitIdSource::None;
    bool reflash = false;                     // a unit already passed in the record file may be flashed again
    std::optional<std::string> jobSha256;     // the job file's own, as read at start
    // A job's order: the passed units it needs, and the failures in a row
    // that lock a fixture out (both kept beside the record file).
    std::optional<int> limit, lockoutAfter;
    /// The station reads its image for reading only (under a station
    /// policy: an approved image is one its operator cannot write).
    bool imageReadOnly = false;
    /// The station's records also go to a PostgreSQL database: a libpq
    /// connection string or URI without a password (--database, a job's
    /// "database"), the password from libpq's own password file or the
    /// job's "database_password_file". Needs the record file.
    std::optional<std::string> database;
    std::optional<std::string> databasePasswordFile;
};

/// "none", "scan", "serial", "remote".
const char* UnitIdName(UnitIdSource source);
/// The source a name above names; none for any other text.
std::optional<UnitIdSource> ParseUnitId(const std::string& name);

}  // namespace records
