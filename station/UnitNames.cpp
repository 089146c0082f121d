/*
 * Checks the names given to units and keeps three things in memory: the identities that passed,
 * the fixtures queued for a scan, and one scan held for later. ReadPassed fills the passed set
 * from earlier record lines, and Refusal consults it; without that call only units added through
 * Passed are known. Next looks at the front of the queue without removing it, so a fixture stays
 * first until StopsWaiting.
 */
#include "station/UnitNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "station/JobText.h"

namespace station {

std::optional<std::string> IdentityProblem(const std::string& what, const std::string& identity) {
    if (identity.empty()) return what + " is empty";
    if (auto wrong = TextProblem(what, identity)) return wrong;
    // Counted in code points, not bytes: 64 letters of two bytes each, 128 bytes in all, still
    // fit.
    const QString text = QString::fromUtf8(identity.data(), static_cast<qsizetype>(identity.size()));
    if (static_cast<std::size_t>(text.toUcs4().size()) > kMaxUnitIdLength)
        return what + " is longer than " + std::to_string(kMaxUnitIdLength) + " characters";
    return std::nullopt;
}

bool UnitNames::ReadPassed(const std::string& recordFile, std::string& problem) {
    std::error_code error;
    if (!std::filesystem::exists(recordFile, error)) return true;  // a new record file: nothing passed yet
    std::ifstream in(recordFile, std::ios::binary);
    if (!in) {
        problem = "cannot read the record file " + recordFile + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Most lines are no passed unit with an identity: not parsed.
        if (line.find("\"complete\"") == std::string::npos || line.find("\"unit\":\"") == std::string::npos) continue;
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size()))).object();
        // The substring test above can match text inside another field, so the parsed values
        // decide. A line that is not valid JSON gives an empty object and is skipped here.
        if (record.value("result").toString() != "complete" || !record.value("unit").isString()) continue;
        const QByteArray unit = record.value("unit").toString().toUtf8();
        passed_.insert(std::string(unit.constData(), static_cast<std::size_t>(unit.size())));
    }
    return true;
}

std::optional<std::string> UnitNames::Refusal(const std::string& identity) const {
    if (reflash_ || !passed_.count(identity)) return std::nullopt;
    return identity + " passed already in this record file (a unit flashed twice?)";
}

void UnitNames::Waits(std::size_t fixture) {
    // A fixture already queued keeps its place: a repeated call neither sends it to the back nor
    // lists it twice.
    if (!Waiting(fixture)) waiting_.push_back(fixture);
}

void UnitNames::StopsWaiting(std::size_t fixture) {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), fixture), waiting_.end());
}

std::optional<std::size_t> UnitNames::Next() const {
    if (waiting_.empty()) return std::nullopt;
    return waiting_.front();
}

bool UnitNames::Waiting(std::size_t fixture) const {
    return std::find(waiting_.begin(), waiting_.end(), fixture) != waiting_.end();
}

std::optional<std::string> UnitNames::TakeKept() {
    std::optional<std::string> taken = std::move(kept_);
    // Moving from an optional leaves it engaged, so without the reset Kept would still report a
    // scan.
    kept_.reset();
    return taken;
}

}  // namespace station
