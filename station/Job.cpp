/*
 * Reads, checks and writes job files, and turns a Job into the options a run takes. ReadJob loads
 * the text, parses it, refuses repeated fields, has FromJson check types and fill a Job, has
 * JobProblem check the rules between fields, and only then hashes the text and resolves its paths.
 * WriteJob goes through the same JobProblem before it writes. A failure travels as a sentence in a
 * string beside an empty optional or false, and the first one found ends the work. StationOptions
 * and LedgerPathOf take the paths as they stand in the Job.
 */
#include "station/Job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/JsonWriter.h"
#include "records/database/ConnInfo.h"
#include "serial/PortName.h"
#include "station/JobText.h"
#include "station/SmallFile.h"
#include "station/serials/PlanJson.h"
#include "station/service/Endpoint.h"

namespace station {
namespace {


// The size goes along so that a NUL inside the text does not cut it short, as it would in a plain
// C string.
std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string Sha256Hex(const std::string& bytes) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    // toHex gives lower case digits, 64 of them for SHA-256, the same form that IsLowerHex asks of
    // a job's own hash.
    return digest.toHex().toStdString();
}

bool IsLowerHex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A relative path of the job, from the job file's folder. Only "." goes: a
// ".." after a link is the link target's parent, which no lexical rule knows.
std::string Resolve(const std::string& jobPath, const std::string& path) {
    // For the job "/jobs/a.json" the path "./img/../x.hex" becomes "/jobs/img/../x.hex": the "."
    // is dropped and the ".." is kept for the system to follow. An absolute path comes back
    // unchanged, dots included.
    const std::filesystem::path given(path);
    if (given.is_absolute()) return path;
    std::error_code error;
    // A job path that is itself relative is taken from the current folder now, so a later change
    // of folder does not move the job's files. With the error code this call reports a failure
    // instead of throwing, and the folder as given is used then.
    std::filesystem::path folder = std::filesystem::absolute(jobPath, error).parent_path();
    if (error) folder = std::filesystem::path(jobPath).parent_path();
    std::filesystem::path out;
    for (const auto& part : folder / given)
        if (part != ".") out /= part;
    return out.string();
}

// The fields an object may have; the first other one found, if any.
std::optional<std::string> Unknown(const QJsonObject& object, std::initializer_list<const char*> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool listed = std::any_of(known.begin(), known.end(), [&](const char* name) { return it.key() == name; });
        if (!listed) return Shown(it.key());
    }
    return std::nullopt;
}

// A string field: its text, or why not. `required` false: none when absent or null.
std::optional<std::string> StringField(const QJsonObject& object, const char* name, const std::string& where,
                                       bool required, std::string& problem) {
    // None has two meanings here: the field was left out, which is fine for an optional one, or it
    // was wrong. Only `problem` tells them apart, so a caller with an optional field must test it
    // afterwards, and it must be empty before the call.
    const QJsonValue value = object.value(QLatin1String(name));
    // A null passes for "left out" in an optional field only; in a required one it falls through
    // to "must be a string".
    if (value.isUndefined() || (!required && value.isNull())) {
        if (required) problem = where + Quoted(name) + " is missing";
        return std::nullopt;
    }
    if (!value.isString()) {
        problem = where + Quoted(name) + " must be a string";
        return std::nullopt;
    }
    // Here, before the text is UTF-8: an unpaired surrogate ("\ud800") would
    // come out of the conversion as a harmless "?".
    if (auto wrong = TextProblem(where + Quoted(name), value.toString())) {
        problem = *wrong;
        return std::nullopt;
    }
    return Utf8(value.toString());
}

// A true or false field: `target` keeps its default when it is left out.
bool BoolField(const QJsonObject& root, const char* name, bool& target, std::string& problem) {
    const QJsonValue value = root.value(QLatin1String(name));
    if (value.isUndefined()) return true;
    // A null is not undefined, so unlike an optional string field, a null here is refused.
    if (!value.isBool()) {
        problem = Quoted(name) + " must be true or false";
        return false;
    }
    target = value.toBool();
    return true;
}

// Judges the shape of the JSON: known names, types, and values from a fixed choice. Rules that tie
// one field to another wait for JobProblem; a "limit" without a "record", for example, gets
// through here.
std::optional<Job> FromJson(const QJsonObject& root, std::string& problem) {
    // Without this test a misspelt optional field, say "verfy", would be passed over and its
    // default used in silence. A new field has to be added to this list and to the sentence below
    // it.
    if (const auto field = Unknown(root, {"name", "image", "sha256", "verify", "read_revision", "record", "fixtures",
                                          "listen", "control", "trigger", "token_file", "tls_certificate", "tls_key",
                                          "operator", "unit_id", "reflash", "serial", "ledger", "limit", "lockout_after",
                                          "database", "database_password_file"})) {
        problem = "unknown field " + Quoted(*field) +
                  " (a job has \"name\", \"image\", \"sha256\", \"verify\", \"read_revision\", \"record\", \"fixtures\", "
                  "\"listen\", \"control\", \"trigger\", \"token_file\", \"tls_certificate\", \"tls_key\", \"operator\", "
                  "\"unit_id\", \"reflash\", \"serial\", \"ledger\", \"limit\", \"lockout_after\", \"database\" and "
                  "\"database_password_file\")";
        return std::nullopt;
    }
    Job job;
    // The first element is spelled as a std::pair so that the list has a type; the others can then
    // be plain braces. The pointers lead into `job`, so one loop fills its members in place.
    for (auto [name, target] : {std::pair{"name", &job.name}, {"image", &job.image}, {"sha256", &job.sha256}}) {
        const auto text = StringField(root, name, "", true, problem);
        if (!text) return std::nullopt;
        *target = *text;
    }
    // Written by hand, the hash is often copied in upper case.
    if (job.sha256.size() == 64) job.sha256 = Lower(job.sha256);
    if (!BoolField(root, "verify", job.verify, problem)) return std::nullopt;
    if (!BoolField(root, "read_revision", job.readRevision, problem)) return std::nullopt;
    job.record = StringField(root, "record", "", false, problem);
    if (!problem.empty()) return std::nullopt;
    for (auto [name, target] : {std::pair{"listen", &job.listen}, {"control", &job.control}, {"token_file", &job.tokenFile},
                                {"tls_certificate", &job.tlsCertificate}, {"tls_key", &job.tlsKey},
                                {"database", &job.database}, {"database_password_file", &job.databasePasswordFile}}) {
        *target = StringField(root, name, "", false, problem);
        if (!problem.empty()) return std::nullopt;
    }
    if (const auto trigger = StringField(root, "trigger", "", false, problem)) {
        if (*trigger != "auto" && *trigger != "remote") {
            problem = "\"trigger\" must be \"auto\" or \"remote\"";
            return std::nullopt;
        }
        job.remoteTrigger = *trigger == "remote";
    }
    if (!problem.empty()) return std::nullopt;
    if (const auto who = StringField(root, "operator", "", false, problem)) {
        if (*who != "required" && *who != "optional") {
            problem = "\"operator\" must be \"required\" or \"optional\" (who runs the station is given at its start)";
            return std::nullopt;
        }
        job.operatorRequired = *who == "required";
    }
    if (!problem.empty()) return std::nullopt;
    if (const auto source = StringField(root, "unit_id", "", false, problem)) {
        const auto parsed = records::ParseUnitId(*source);
        if (!parsed) {
            problem = "\"unit_id\" must be \"none\", \"scan\", \"serial\" or \"remote\"";
            return std::nullopt;
        }
        job.unitId = *parsed;
    }
    if (!problem.empty()) return std::nullopt;
    if (!BoolField(root, "reflash", job.reflash, problem)) return std::nullopt;
    if (const QJsonValue serial = root.value(QLatin1String("serial")); !serial.isUndefined() && !serial.isNull()) {
        job.serial = serials::PlanFromJson(serial, problem);
        if (!job.serial) return std::nullopt;
    }
    job.ledger = StringField(root, "ledger", "", false, problem);
    if (!problem.empty()) return std::nullopt;
    // The order's size and the failures in a row that lock a fixture out:
    // whole numbers from 1, or null / left out for none.
    for (auto [name, target] : {std::pair{"limit", &job.limit}, {"lockout_after", &job.lockoutAfter}}) {
        const QJsonValue value = root.value(QLatin1String(name));
        if (value.isUndefined() || value.isNull()) continue;
        const double number = value.toDouble();
        if (!value.isDouble() || number < 1 || number > kMaxJobCount || number != static_cast<double>(static_cast<int>(number))) {
            problem = Quoted(name) + " must be a whole number of 1 ... " + std::to_string(kMaxJobCount) + ", or null";
            return std::nullopt;
        }
        *target = static_cast<int>(number);
    }

    const QJsonValue fixtures = root.value(QLatin1String("fixtures"));
    if (fixtures.isUndefined()) {
        problem = "\"fixtures\" is missing";
        return std::nullopt;
    }
    if (!fixtures.isArray()) {
        problem = "\"fixtures\" must be a list of fixtures, each {\"port\": ..., \"label\": ...}";
        return std::nullopt;
    }
    int n = 0;
    for (const QJsonValue& value : fixtures.toArray()) {
        // Counts from 1, as JobProblem does in its own messages, so both name the same fixture by
        // the same number.
        const std::string where = "fixture " + std::to_string(++n) + ": ";
        if (!value.isObject()) {
            problem = where + "must be an object {\"port\": ..., \"label\": ...}";
            return std::nullopt;
        }
        const QJsonObject object = value.toObject();
        if (const auto field = Unknown(object, {"port", "label"})) {
            problem = where + "unknown field " + Quoted(*field) + " (a fixture has \"port\" and \"label\")";
            return std::nullopt;
        }
        JobFixture fixture;
        const auto port = StringField(object, "port", where, true, problem);
        if (!port) return std::nullopt;
        // A COM number out of range keeps its spelling, so that JobProblem can quote it as it was
        // typed.
        fixture.port = *port;
        // The port list's and the command line's spellings ("com5", "Com 5") are COM5.
        if (const auto number = serial::ParseComName(fixture.port); number && serial::IsComPort(*number))
            fixture.port = "COM" + std::to_string(*number);
        // A label left out and a null label both become "", which stands for no label from here
        // on. The test after it catches a label of the wrong kind, which value_or would hide.
        fixture.label = StringField(object, "label", where, false, problem).value_or("");
        if (!problem.empty()) return std::nullopt;
        job.fixtures.push_back(fixture);
    }
    return job;
}

}  // namespace

// Returns the first rule the job breaks, or none. It also serves jobs that did not come from JSON,
// through WriteJob, and so repeats the text checks that StringField has made for a job read from a
// file. Paths are judged as written, before ReadJob resolves them.
std::optional<std::string> JobProblem(const Job& job) {
    if (job.name.empty()) return "\"name\" is empty";
    if (auto p = TextProblem("\"name\"", job.name)) return p;
    if (job.image.empty()) return "\"image\" is empty";
    if (auto p = TextProblem("\"image\"", job.image)) return p;
    if (!IsLowerHex(job.sha256)) return "\"sha256\" must be 64 hexadecimal digits (the image's SHA-256)";
    if (job.record) {
        if (job.record->empty()) return "\"record\" is empty (null or no \"record\": no record file)";
        if (auto p = TextProblem("\"record\"", *job.record)) return p;
    }
    for (auto [name, endpoint] : {std::pair{"\"listen\"", &job.listen}, {"\"control\"", &job.control}}) {
        if (!*endpoint) continue;
        std::string wrong;
        // Parsed for the check alone: the result is dropped and the job keeps the text.
        if (!service::ParseEndpoint(**endpoint, wrong)) return std::string(name) + " " + Quoted(**endpoint) + ": " + wrong;
    }
    for (auto [name, path] : {std::pair{"\"token_file\"", &job.tokenFile}, {"\"tls_certificate\"", &job.tlsCertificate},
                              {"\"tls_key\"", &job.tlsKey}}) {
        if (*path && (*path)->empty()) return std::string(name) + " is empty";
        if (*path)
            if (auto p = TextProblem(name, **path)) return p;
    }
    if (job.serial)
        if (auto p = serials::PlanProblem(*job.serial)) return "\"serial\": " + *p;
    if (job.ledger) {
        if (job.ledger->empty()) return "\"ledger\" is empty";
        if (auto p = TextProblem("\"ledger\"", *job.ledger)) return p;
        // The ledger has a value at this point, so a job without a record cannot match it by both
        // being empty.
        if (job.ledger == job.record) return "\"ledger\" is the record file: the serials need a file of their own";
    }
    if (job.tlsCertificate.has_value() != job.tlsKey.has_value())
        return "\"tls_certificate\" and \"tls_key\" go together";
    if (job.remoteTrigger && !job.listen && !job.control)
        return "\"trigger\": \"remote\" needs \"listen\" or \"control\": the start comes over the network";
    if (job.unitId == records::UnitIdSource::Serial && !job.serial)
        return "\"unit_id\": \"serial\" needs \"serial\": where and how each unit's serial is written";
    // A plan with no unit identity passes, since a Job made in code may leave it at None; ReadJob
    // has turned that into Serial before it calls here. A plan together with "scan" or "remote" is
    // refused, as the unit would have two identities.
    if (job.serial && job.unitId != records::UnitIdSource::Serial && job.unitId != records::UnitIdSource::None)
        return "\"serial\" names each unit by its serial: it goes with \"unit_id\": \"serial\" (or none)";
    if (job.unitId == records::UnitIdSource::Remote && !job.remoteTrigger)
        return "\"unit_id\": \"remote\" needs \"trigger\": \"remote\": the identity comes with the start command";
    // The order's count and a fixture's lock-out are kept beside the record
    // file, and a lock-out is a line of it.
    if (job.limit && !job.record) return "\"limit\" needs \"record\": the order's count is kept beside the record file";
    if (job.lockoutAfter && !job.record)
        return "\"lockout_after\" needs \"record\": a lock-out is kept in the record file";
    if (job.database) {
        if (!job.record) return "\"database\" needs \"record\": a record waits there until the database has it";
        if (const auto wrong = records::database::ConnInfoProblem(*job.database)) return "\"database\": " + *wrong;
    }
    if (job.databasePasswordFile) {
        if (!job.database) return "\"database_password_file\" needs \"database\"";
        if (job.databasePasswordFile->empty()) return "\"database_password_file\" is empty";
        if (auto p = TextProblem("\"database_password_file\"", *job.databasePasswordFile)) return p;
    }
    if (job.fixtures.empty()) return "\"fixtures\" is empty: a job has 1 ... " + std::to_string(kMaxJobFixtures);
    if (job.fixtures.size() > kMaxJobFixtures)
        return "\"fixtures\" has " + std::to_string(job.fixtures.size()) + ": a job has 1 ... " +
               std::to_string(kMaxJobFixtures);
    for (std::size_t i = 0; i < job.fixtures.size(); ++i) {
        const JobFixture& f = job.fixtures[i];
        const std::string where = "fixture " + std::to_string(i + 1) + ": ";
        if (auto p = TextProblem(where + "\"port\"", f.port)) return p;
        if (auto p = TextProblem(where + "\"label\"", f.label)) return p;
        // A device path must be absolute: the job is run from any folder, and
        // a port's name never reads as an option.
        const auto number = serial::ParseComName(f.port);
        // A COM name must be in range and already in its one spelling: "com5" is refused here,
        // though FromJson would have made it "COM5". Any other name must begin with "/", since
        // rfind from position 0 looks at the first character alone: "/dev/ttyUSB0" passes and
        // "ttyUSB0" does not.
        if (number ? !serial::IsComPort(*number) || f.port != "COM" + std::to_string(*number) : f.port.rfind('/', 0) != 0)
            return where + "\"port\" " + Quoted(f.port) + " is neither COM1 ... COM16 nor an absolute device path";
        // Looking back at the earlier fixtures compares each pair once, and the message names the
        // later one as the repeat.
        for (std::size_t j = 0; j < i; ++j) {
            if (serial::SameDevice(f.port, job.fixtures[j].port))
                return where + "\"port\" " + Quoted(f.port) + " is the device of fixture " + std::to_string(j + 1) +
                       " (" + Quoted(job.fixtures[j].port) + ")";
            // Empty labels may repeat, because they mean that the fixture has none.
            if (!f.label.empty() && f.label == job.fixtures[j].label)
                return where + "\"label\" " + Quoted(f.label) + " is fixture " + std::to_string(j + 1) + "'s as well";
        }
    }
    return std::nullopt;
}

std::optional<Job> ReadJob(const std::string& path, std::string& problem) {
    problem.clear();
    std::string reason;
    const std::optional<std::string> text = ReadSmallFile(path, kMaxJobFileSize, reason);
    if (!text) {
        problem = "cannot read the job " + path + ": " + reason;
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text->data(), static_cast<qsizetype>(text->size())), &error);
    if (error.error != QJsonParseError::NoError) {
        const auto at = static_cast<std::size_t>(std::clamp<qsizetype>(error.offset, 0, static_cast<qsizetype>(text->size())));
        const auto lineStart = text->rfind('\n', at == 0 ? 0 : at - 1);
        const long line = std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        const std::size_t column = at - (lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1) + 1;
        problem = "cannot read the job " + path + ": it is not JSON: " + Utf8(error.errorString()) + " (line " +
                  std::to_string(line) + ", column " + std::to_string(column) + ")";
        return std::nullopt;
    }
    if (!document.isObject()) {
        problem = "cannot read the job " + path + ": it is not a JSON object {\"name\": ..., ...}";
        return std::nullopt;
    }
    // An engineer who added a second "image" line meant one of them; the
    // parser would take the last.
    if (const auto key = RepeatedField(*text)) {
        // Looked for in the raw text, because the parsed object holds one value for a name and no
        // longer shows the repeat.
        problem = "job " + path + ": \"" + Shown(*key) + "\" is given more than once";
        return std::nullopt;
    }
    std::optional<Job> job = FromJson(document.object(), reason);
    // A plan already says how units are named, so "unit_id" may be left out beside it. A "none"
    // that is written out is treated in the same way.
    if (job && job->serial && job->unitId == records::UnitIdSource::None) job->unitId = records::UnitIdSource::Serial;
    if (job) {
        if (const auto wrong = JobProblem(*job)) reason = *wrong;
    }
    // Tests the sentence and not the optional, and the lines below use the job without a further
    // test. FromJson must therefore leave a sentence whenever it returns none.
    if (!reason.empty()) {
        problem = "job " + path + ": " + reason;
        return std::nullopt;
    }
    // Taken over the file's bytes as read, so even a changed blank gives another hash;
    // StationOptions passes it on as jobSha256.
    job->fileSha256 = Sha256Hex(*text);
    // Resolved only after the checks, so that their messages quote the paths as the file has them.
    // Empty paths have been refused by then; one would have resolved to the job's folder itself.
    job->image = Resolve(path, job->image);
    // Endpoints and the database's connection text are not in this list, as they are not paths. A
    // new field that holds a path belongs in it.
    for (std::optional<std::string>* file : {&job->record, &job->tokenFile, &job->tlsCertificate, &job->tlsKey, &job->ledger,
                                             &job->databasePasswordFile})
        if (*file) *file = Resolve(path, **file);
    return job;
}

bool WriteJob(const Job& job, const std::string& path, std::string& problem) {
    problem.clear();
    // Checked before anything is written, so a job that breaks a rule leaves a file already at
    // `path` as it was. Paths are written as they stand: a job that came from ReadJob is saved
    // with its resolved paths, not the relative ones it was read with.
    if (const auto wrong = JobProblem(job)) {
        problem = "cannot write the job " + path + ": " + *wrong;
        return false;
    }
    // The text is put together by hand, which fixes the order and the layout of the fields. Each
    // line before "fixtures" ends in a comma, and "fixtures" is written whatever the job holds, so
    // it must stay last: then optional lines can drop out without leaving a stray comma.
    std::string text = "{\n";
    text += "  \"name\": " + records::JsonText(job.name) + ",\n";
    text += "  \"image\": " + records::JsonText(job.image) + ",\n";
    text += "  \"sha256\": " + records::JsonText(job.sha256) + ",\n";
    text += std::string("  \"verify\": ") + (job.verify ? "true" : "false") + ",\n";
    // Left out when false, and so are the other flags below: they come back right only while their
    // defaults in Job are false too.
    if (job.readRevision) text += "  \"read_revision\": true,\n";
    text += "  \"record\": " + (job.record ? records::JsonText(*job.record) : std::string("null")) + ",\n";
    for (auto [name, value] : {std::pair{"listen", &job.listen}, {"control", &job.control}, {"token_file", &job.tokenFile},
                               {"tls_certificate", &job.tlsCertificate}, {"tls_key", &job.tlsKey},
                               {"database", &job.database}, {"database_password_file", &job.databasePasswordFile}})
        if (*value) text += std::string("  \"") + name + "\": " + records::JsonText(**value) + ",\n";
    if (job.remoteTrigger) text += "  \"trigger\": \"remote\",\n";
    if (job.operatorRequired) text += "  \"operator\": \"required\",\n";
    if (job.unitId != records::UnitIdSource::None)
        text += std::string("  \"unit_id\": \"") + records::UnitIdName(job.unitId) + "\",\n";
    if (job.reflash) text += "  \"reflash\": true,\n";
    if (job.serial) text += "  \"serial\": " + serials::PlanJson(*job.serial) + ",\n";
    if (job.ledger) text += "  \"ledger\": " + records::JsonText(*job.ledger) + ",\n";
    if (job.limit) text += "  \"limit\": " + std::to_string(*job.limit) + ",\n";
    if (job.lockoutAfter) text += "  \"lockout_after\": " + std::to_string(*job.lockoutAfter) + ",\n";
    text += "  \"fixtures\": [\n";
    for (std::size_t i = 0; i < job.fixtures.size(); ++i) {
        const JobFixture& f = job.fixtures[i];
        text += "    {\"port\": " + records::JsonText(f.port);
        if (!f.label.empty()) text += ", \"label\": " + records::JsonText(f.label);
        // The last fixture gets no comma, which JSON does not allow before the closing bracket.
        text += i + 1 < job.fixtures.size() ? "},\n" : "}\n";
    }
    text += "  ]\n}\n";

    std::string reason;
    // Operators on other accounts open the job.
    if (!WriteFileAtomically(path, text, 0644, reason)) {
        problem = "cannot write the job " + path + ": " + reason;
        return false;
    }
    return true;
}

// Copies field by field, so a new Job field has no effect on a run until it is added here. The
// name, the labels, the serial plan and the ledger are not carried over; Labels and LedgerPathOf
// give two of these separately.
records::RunOptions StationOptions(const Job& job) {
    records::RunOptions options;
    options.station = true;
    for (const JobFixture& f : job.fixtures) options.ports.push_back(f.port);
    // front() on an empty vector is undefined, hence the test.
    if (!options.ports.empty()) options.port = options.ports.front();
    options.file = job.image;
    options.verify = job.verify;
    options.readRevision = job.readRevision;
    options.expectSha256 = job.sha256;
    options.record = job.record;
    options.listen = job.listen;
    options.control = job.control;
    options.remoteTrigger = job.remoteTrigger;
    options.tokenFile = job.tokenFile;
    options.tlsCertificate = job.tlsCertificate;
    options.tlsKey = job.tlsKey;
    options.operatorRequired = job.operatorRequired;
    options.unitId = job.unitId;
    options.reflash = job.reflash;
    options.limit = job.limit;
    options.lockoutAfter = job.lockoutAfter;
    options.database = job.database;
    options.databasePasswordFile = job.databasePasswordFile;
    // A job that was not read from a file has no hash, and the option then keeps its default.
    if (!job.fileSha256.empty()) options.jobSha256 = job.fileSha256;
    return options;
}

// The job's own ledger comes first. Otherwise the name is made from the record file's, so that the
// two lie side by side: "/r/run.jsonl" gives "/r/run.jsonl.serials.jsonl". With neither there is
// no path.
std::optional<std::string> LedgerPathOf(const Job& job) {
    if (job.ledger) return job.ledger;
    if (job.record) return *job.record + ".serials.jsonl";
    return std::nullopt;
}

// Empty labels are kept, so that entry i here and port i in StationOptions belong to the same
// fixture.
std::vector<std::string> Labels(const Job& job) {
    std::vector<std::string> labels;
    for (const JobFixture& f : job.fixtures) labels.push_back(f.label);
    return labels;
}

}  // namespace station
