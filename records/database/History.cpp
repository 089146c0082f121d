/*
 * Looks up one unit's records, in the database or in a record file, and prints them as lines of
 * text. Both ways fill the same HistoryLine list, oldest first, and end in Print, so the output
 * and the exit code for found or not found are alike. The database does the matching and sorting
 * in its query; the file is read line by line, matched here and then sorted.
 */
#include "records/database/History.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "records/ExitCodes.h"
#include "records/database/Schema.h"
#include "records/database/Sink.h"

namespace records::database {

namespace {

// Control bytes are escaped; bytes from 0x80 up pass unchanged, so UTF-8 text stays whole.
std::string Shown(const std::string& text) {
    if (text.empty()) return "-";
    std::string out;
    for (char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            // A tab becomes \t, and the extra argument is then ignored; an escape byte becomes
            // \x1b, four characters and the terminator, which fit the buffer.
            std::snprintf(escaped, sizeof escaped, c == '\t' ? "\\t" : "\\x%02x", c);
            out += escaped;
        } else {
            out += byte;
        }
    }
    return out;
}

// Numbers become whole-number text, so a serial of 1234 can be compared with the typed "1234".
// Null, a boolean or a missing field gives empty text, printed as "-".
std::string Field(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isString()) return v.toString().toStdString();
    if (v.isDouble()) return std::to_string(static_cast<long long>(v.toDouble()));
    return "";
}

int Print(std::vector<HistoryLine>& lines, std::ostream& out) {
    for (const HistoryLine& line : lines) out << HistoryText(line) << '\n';
    out.flush();
    return lines.empty() ? 1 : 0;
}

}  // namespace

std::string HistoryText(const HistoryLine& l) {
    std::string text;
    // Shown never returns empty text, so only the first field goes without the two spaces.
    for (const std::string* field : {&l.time, &l.host, &l.fixture, &l.job, &l.result, &l.step, &l.status, &l.operatorName})
        text += (text.empty() ? "" : "  ") + Shown(*field);
    return text;
}

int PrintHistoryFromDatabase(const Target& target, const std::string& unit, std::ostream& out, std::ostream& err) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(OpenConnection(target), PQfinish);
    // Also catches a null connection: libpq reports it as bad, and ErrorOf has a text for it.
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        err << "ravezo1r: cannot reach the database: " << ErrorOf(connection.get()) << '\n';
        return kExitErrorBox;
    }
    // The unit travels as a bound parameter, so quotes in it cannot alter the statement. The query
    // compares the serial as text because a unit such as "AB12" would fail a cast to bigint.
    const char* values[] = {unit.c_str()};
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection.get(),
                     "SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), host, "
                     "coalesce(nullif(label, ''), port), job, result, failed_step, status, operator "
                     "FROM ravezo1r.unit_records WHERE unit = $1 OR serial::text = $1 ORDER BY time, id",
                     1, nullptr, values, nullptr, nullptr, 0),
        PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        err << "ravezo1r: cannot read the unit's records from the database: " << ErrorOf(connection.get()) << '\n';
        return kExitErrorBox;
    }
    std::vector<HistoryLine> lines;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        // libpq gives an empty string for an SQL NULL, which then prints as "-".
        const auto at = [&](int column) { return std::string(PQgetvalue(result.get(), row, column)); };
        lines.push_back({at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)});
    }
    return Print(lines, out);
}

// Records with equal times keep the file's order through the stable sort, much as the query falls
// back on id.
int PrintHistoryFromFile(const std::string& path, const std::string& unit, std::ostream& out, std::ostream& err) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "ravezo1r: cannot read the record file " << path << '\n';
        return kExitErrorBox;
    }
    std::vector<HistoryLine> lines;
    std::string text;
    while (std::getline(file, text)) {
        // Matches the compact form, with no space after the colon. Quotes inside a JSON string
        // carry a backslash, so a status that quotes these words does not match.
        if (text.find("\"summary\":true") != std::string::npos || text.find("\"lockout\":true") != std::string::npos ||
            text.find("\"release\":true") != std::string::npos)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        // A line cut short does not parse and is passed over, without ending the search.
        if (!document.isObject()) continue;
        const QJsonObject o = document.object();
        if (Field(o, "unit") != unit && Field(o, "serial") != unit) continue;
        const std::string label = Field(o, "label");
        lines.push_back({Field(o, "time"), Field(o, "host"), label.empty() ? Field(o, "port") : label, Field(o, "job"),
                         Field(o, "result"), Field(o, "failed_step"), Field(o, "status"), Field(o, "operator")});
    }
    // The times are UTC texts of one form: their order is the time's.
    std::stable_sort(lines.begin(), lines.end(), [](const HistoryLine& a, const HistoryLine& b) { return a.time < b.time; });
    return Print(lines, out);
}

}  // namespace records::database
