/*
 * Turns program output, record files and the reader's exchanges into values a test can compare.
 * Record files pass through JsonLines, which parses line by line, and UnitRecords then drops the
 * lines that are not units.
 */
#include "tests/support/Observed.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <sstream>

#include "tests/core/Program.h"

namespace testsupport {

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
}

std::vector<QJsonObject> UnitRecords(const std::string& path) {
    const std::string text = testsupport::ReadFile(path);
    std::vector<QJsonObject> units;
    // Cuts after the last newline: "{}\n{" has it at index 2, so the first 3 characters stay. With
    // no newline, npos + 1 wraps to 0 and nothing is parsed. A flag missing from a record reads as
    // false.
    for (const QJsonObject& r : JsonLines(text.substr(0, text.rfind('\n') + 1)))
        if (!r["summary"].toBool() && !r["lockout"].toBool() && !r["release"].toBool()) units.push_back(r);
    return units;
}

std::vector<QJsonObject> JsonLines(const std::string& text, bool othersToo) {
    std::vector<QJsonObject> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // EXPECT_TRUE does not stop the loop, so one bad line is reported and the later ones are
        // still read.
        if (!othersToo) {
            EXPECT_TRUE(doc.isObject()) << line;
        }
        if (doc.isObject()) objects.push_back(doc.object());
    }
    return objects;
}

QJsonObject JsonLine(const std::string& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

int CountOf(const sim::ReaderSim& reader, sim::Request request) {
    int n = 0;
    for (const sim::Exchange& e : reader.Exchanges()) n += e.request == request;
    return n;
}

}  // namespace testsupport
