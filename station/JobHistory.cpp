/*
 * Recounts a job's earlier units by streaming its record file line by line: a cheap text search
 * picks candidate lines, then the parsed fields decide whether and how a line counts.
 */
#include "station/JobHistory.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "records/RunRecord.h"

namespace station {

std::optional<Figures> ReadJobHistory(const std::string& recordFile, const std::string& jobSha256, std::string& problem) {
    Figures figures;
    std::error_code error;
    if (!std::filesystem::exists(recordFile, error)) return figures;
    std::ifstream in(recordFile, std::ios::binary);
    if (!in) {
        problem = "cannot read the record file " + recordFile + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Most lines of a shared file are another job's: only this one's are parsed.
    const std::string mark = "\"job_sha256\":\"" + jobSha256 + "\"";
    std::string line;
    while (std::getline(in, line)) {
        // The search expects the field without spaces around its colon, as in "job_sha256":"ab12";
        // a line spaced otherwise is passed over unparsed.
        if (line.find(mark) == std::string::npos) continue;
        // A line that is not valid JSON, such as one cut short, gives an empty object: it has no
        // result to count and does not end the reading.
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size()))).object();
        if (record.value("summary").toBool() || record.value("lockout").toBool() || record.value("release").toBool())
            continue;
        // The text may also have matched inside a nested object; the line's own field decides.
        if (record.value("job_sha256").toString().toStdString() != jobSha256) continue;
        const QByteArray name = record.value("result").toString().toUtf8();
        const auto result = records::ParseResult(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
        if (!result) continue;
        switch (*result) {
            // Interrupted units stay out of units: one line of each of the four results gives
            // units 3, passed 1, failed 2, interrupted 1.
            case sequence::Result::Complete: ++figures.units, ++figures.passed; break;
            case sequence::Result::Failed:
            case sequence::Result::Error: ++figures.units, ++figures.failed; break;
            case sequence::Result::Interrupted: ++figures.interrupted; break;
        }
    }
    return figures;
}

}  // namespace station
