/*
 * Keeps a count of passed units per order and the locked-out fixtures in one JSON file that
 * several orders share. Open loads the file into memory, setting this book's own order apart from
 * the others; each change is made in memory first and then Save rewrites the whole file. The other
 * orders' counts are written back as Open read them, so two books open on one file would overwrite
 * each other's counts.
 */
#include "station/OrderBook.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/JsonWriter.h"
#include "station/SmallFile.h"

namespace station {
namespace {

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The range is tested before the cast, which is undefined for a double that long long cannot hold;
// up to 1e15 a double is exact for whole numbers. 2.5 casts to 2 and is refused, as is a missing
// value.
bool WholeCount(const QJsonValue& value) {
    const double n = value.toDouble(-1);
    return value.isDouble() && n >= 0 && n <= 1e15 && n == static_cast<double>(static_cast<long long>(n));
}

}  // namespace

std::optional<OrderBook> OrderBook::Open(const std::string& path, const std::string& jobKey, std::string& problem) {
    OrderBook book(path, jobKey);
    struct stat info {};
    // lstat does not follow links, so a link to a missing file is not taken for a new, empty book.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return book;
    std::string reason;
    const std::optional<std::string> text = ReadSmallFile(path, kMaxOrderFileSize, reason);
    // An unreadable file must not pass as an empty book: the next Save would replace the other
    // orders' counts.
    const auto refuse = [&](const std::string& why) -> std::optional<OrderBook> {
        problem = "cannot read the order file " + path + ": " + why;
        return std::nullopt;
    };
    if (!text) return refuse(reason);
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text->data(), static_cast<qsizetype>(text->size())));
    if (!document.isObject()) return refuse("it is not an order file (a JSON object)");
    const QJsonObject root = document.object();
    const QJsonObject orders = root.value("orders").toObject();
    for (auto it = orders.begin(); it != orders.end(); ++it) {
        const QJsonValue passed = it.value().toObject().value("passed");
        if (!WholeCount(passed)) return refuse("the count of order " + Utf8(it.key()) + " is not a whole number");
        const auto count = static_cast<long long>(passed.toDouble());
        // Capped at 1073741824 to fit an int with room to count on, well above the largest job
        // limit.
        if (Utf8(it.key()) == jobKey)
            book.passed_ = static_cast<int>(std::min<long long>(count, 1 << 30));
        else
            book.others_[Utf8(it.key())] = count;
    }
    for (const QJsonValue& value : root.value("lockouts").toArray()) {
        const QJsonObject object = value.toObject();
        // Lock-outs are found by fixture, so one without it could never be matched or released.
        if (!object.value("fixture").isString()) return refuse("a lock-out without its fixture");
        Lockout lockout{Utf8(object.value("fixture").toString()), Utf8(object.value("since").toString()), {}};
        for (const QJsonValue& why : object.value("reasons").toArray()) lockout.reasons.push_back(Utf8(why.toString()));
        book.lockouts_.push_back(std::move(lockout));
    }
    return book;
}

// A failed write keeps the unit counted, so do not call again for the same unit: from 41, a failed
// call leaves 42 and the next saves 43.
bool OrderBook::AddPassed(std::string& problem) {
    ++passed_;
    unsaved_ = true;
    return Save(problem);
}

// The pointer is into the book's own list; do not keep it across Lock or Release.
const Lockout* OrderBook::LockoutOf(const std::string& fixture) const {
    for (const Lockout& lockout : lockouts_)
        if (lockout.fixture == fixture) return &lockout;
    return nullptr;
}

// A new lock-out replaces the fixture's earlier one, reasons included.
bool OrderBook::Lock(Lockout lockout, std::string& problem) {
    std::erase_if(lockouts_, [&](const Lockout& l) { return l.fixture == lockout.fixture; });
    lockouts_.push_back(std::move(lockout));
    unsaved_ = true;
    return Save(problem);
}

// If the write fails, the fixture is released in memory but still locked in the file until a later
// Save succeeds.
bool OrderBook::Release(const std::string& fixture, std::string& problem) {
    std::erase_if(lockouts_, [&](const Lockout& l) { return l.fixture == fixture; });
    unsaved_ = true;
    return Save(problem);
}

bool OrderBook::Save(std::string& problem) {
    std::vector<std::string> orders;
    records::JsonObject counts;
    std::map<std::string, long long> all = others_;
    all[key_] = passed_;
    for (const auto& [key, passed] : all) counts.Object(key, records::JsonObject().Integer("passed", passed));
    std::vector<records::JsonObject> lockouts;
    for (const Lockout& l : lockouts_) {
        std::vector<std::string> reasons;
        for (const std::string& reason : l.reasons) reasons.push_back(records::JsonText(reason));
        lockouts.push_back(records::JsonObject().Text("fixture", l.fixture).Text("since", l.since).JsonArray("reasons", reasons));
    }
    const std::string text = records::JsonObject().Object("orders", counts).Array("lockouts", lockouts).Line();
    std::string reason;
    if (!WriteFileAtomically(path_, text, 0644, reason)) {
        problem = "cannot write the order file " + path_ + ": " + reason;
        return false;
    }
    // Reached only after a successful write, so a failed change stays marked as unsaved.
    unsaved_ = false;
    return true;
}

}  // namespace station
