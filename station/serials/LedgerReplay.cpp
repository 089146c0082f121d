// The ledger read again at its Open: each line's event, in order.
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "station/serials/Ledger.h"

namespace station::serials {
namespace {

constexpr Event kEvents[] = {Event::Issued, Event::Passed, Event::Failed, Event::Returned,
                             Event::Released};

std::string LedgerName(const std::string& path) {
    return "the serial ledger " + path;
}

// A line the writer did not finish: JSON that runs out before its object
// closes (cut inside a string, a number, an escape or a character).
bool CutShort(const QJsonParseError& error, qsizetype size) {
    switch (error.error) {
        case QJsonParseError::UnterminatedObject:
        case QJsonParseError::UnterminatedString:
        case QJsonParseError::UnterminatedArray:
        case QJsonParseError::TerminationByNumber:
            return true;
        case QJsonParseError::IllegalUTF8String:
        case QJsonParseError::IllegalEscapeSequence:
            return error.offset >= size - 6;
        default:
            return false;
    }
}

}  // namespace

bool Ledger::Replay(std::string& problem) {
    std::string line;
    long number = 0;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = "cannot read " + LedgerName(path_) + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (!Apply(line, ++number, false, problem)) return false;
            line.clear();
        }
    }
    if (line.empty()) return true;
    // The last write did not reach its newline: whatever it is, the next
    // line must not be glued to it.
    newlineFirst_ = true;
    return Apply(line, ++number, true, problem);
}

bool Ledger::Apply(const std::string& line, long number, bool last, std::string& problem) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
    const std::string where = LedgerName(path_) + ", line " + std::to_string(number) + ": ";
    QJsonParseError error{};
    const QByteArray bytes(line.data(), static_cast<qsizetype>(line.size()));
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // A line cut short by a power cut: its write never returned, so
        // nothing was issued or decided by it. One in the middle was the
        // end once, before the next line began after it.
        if (CutShort(error, bytes.size()) || last) return true;
        problem = where + "not a ledger line (" + error.errorString().toStdString() + ")";
        return false;
    }
    const QJsonObject object = document.object();
    const QJsonValue serial = object.value(QLatin1String("serial"));
    const QJsonValue event = object.value(QLatin1String("event"));
    const double value = serial.toDouble(-1);
    std::optional<Event> kind;
    for (Event e : kEvents)
        if (event.toString() == QLatin1String(EventName(e))) kind = e;
    std::string wrong;
    if (!document.isObject())
        wrong = "not a JSON object";
    else if (!serial.isDouble() || value < 0 || value > static_cast<double>(kMaxSerial) ||
             std::floor(value) != value)
        wrong =
            "\"serial\" is not a serial (a whole number 0 ... " + std::to_string(kMaxSerial) + ")";
    else if (!kind)
        wrong = "\"event\" is none of issued, passed, failed, returned, released";
    else if (!object.value(QLatin1String("time")).isString())
        wrong = "\"time\" is missing";
    else if (*kind != Event::Released && !object.value(QLatin1String("fixture")).isString())
        wrong = "\"fixture\" is missing";
    if (!wrong.empty()) {
        problem = where + wrong;
        return false;
    }
    Note(static_cast<std::uint64_t>(value), *kind);
    return true;
}

}  // namespace station::serials
