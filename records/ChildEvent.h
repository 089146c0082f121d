#pragma once
// The supervisor's end of a port's events (see ChildEvents.h for the
// format), read with Qt's JSON reader.
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>

#include "records/FixtureState.h"
#include "sequence/DownloadObserver.h"

namespace records {

struct ChildEvent {
    std::string kind;  // "state", "device", "gauge", "status", "error", "result"
    QJsonObject fields;

    /// A string field as the bytes written; a number or a boolean as its
    /// text ("7", "true"); "" when absent.
    std::string Field(const std::string& name) const;
    double Number(const std::string& name) const;  // 0 when absent
    bool Flag(const std::string& name) const;      // false when absent
    std::vector<std::string> Strings(const std::string& name) const;
    /// The typed fields, when present and known.
    std::optional<FixtureState> State() const;
    std::optional<sequence::Step> Step() const;
    std::optional<sequence::Result> Result() const;
};

/// Parses one line; nothing when it is not an event.
std::optional<ChildEvent> ParseChildEvent(const std::string& line);

}  // namespace records
