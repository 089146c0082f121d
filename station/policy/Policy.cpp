/*
 * Loads the station policy and turns it down as a whole at the first thing wrong. ReadPolicy first
 * checks who can write the file and its folders, then reads it, parses it, looks for repeated
 * fields, and passes the object to FromJson for the field rules. Callers must look at the problem
 * text when no policy comes back: empty means there is no file, anything else means a refusal.
 */
#include "station/policy/Policy.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cerrno>
#include <cstring>

#include "station/JobText.h"
#include "station/SmallFile.h"
#include "station/policy/Trust.h"

namespace station::policy {
namespace {

constexpr std::size_t kMaxPathLength = 4096;
constexpr std::size_t kMaxGroupName = 256;

// Root's alone: owned by root, and no one else may write it.
std::optional<std::string> NotRootsAlone(const Writers& writers) {
    // Each text starts with a verb because ReadPolicy puts the path of the component in front of
    // it.
    if (writers.owner != 0) return "is owned by " + UserName(writers.owner) + ", not root";
    for (uid_t user : writers.users)
        if (user != 0) return "is writable by " + UserName(user);
    // Any group with write access is refused, even root's own, since members of that group need
    // not be root.
    if (!writers.groups.empty()) return "is writable by " + GroupName(writers.groups.front());
    if (writers.everyone) return std::string("is writable by everyone");
    return std::nullopt;
}

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A string field of at most `limit` bytes; none with the problem when wrong
// or (when `required`) missing.
std::optional<std::string> Text(const QJsonObject& root, const char* name, std::size_t limit, bool required,
                                std::string& problem) {
    const QJsonValue value = root.value(QLatin1String(name));
    // An optional field that is absent returns none and leaves the problem untouched, so the
    // caller can tell it from a wrong one only by the problem text.
    if (value.isUndefined()) {
        if (required) problem = std::string("\"") + name + "\" is missing";
        return std::nullopt;
    }
    if (!value.isString()) {
        problem = std::string("\"") + name + "\" must be a string";
        return std::nullopt;
    }
    if (auto wrong = TextProblem(std::string("\"") + name + "\"", value.toString())) {
        problem = *wrong;
        return std::nullopt;
    }
    std::string text = Utf8(value.toString());
    // The limit is in UTF-8 bytes, so it is applied after the conversion; an empty string is
    // refused here as well, which lets FromJson look at the first byte of "jobs" directly.
    if (text.empty() || text.size() > limit) {
        problem = std::string("\"") + name + "\" must have 1 ... " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    return text;
}

std::optional<Policy> FromJson(const QJsonObject& root, std::string& problem) {
    // Unknown names are looked for first: a misspelt "setup" would otherwise be ignored and leave
    // its default, true, in force.
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString key = it.key();
        if (key != "jobs" && key != "engineers" && key != "setup" && key != "single" && key != "operator") {
            problem = "unknown field \"" + Shown(key) +
                      "\" (a policy has \"jobs\", \"engineers\", \"setup\", \"single\" and \"operator\")";
            return std::nullopt;
        }
    }
    Policy policy;
    const auto jobs = Text(root, "jobs", kMaxPathLength, true, problem);
    if (!jobs) return std::nullopt;
    if ((*jobs)[0] != '/') {
        problem = "\"jobs\" must be an absolute path (the folder of approved jobs)";
        return std::nullopt;
    }
    // Normal turns "/srv//jobs/" into "/srv/jobs", the form ReadJobUnder needs for its prefix
    // comparison.
    policy.jobs = Normal(*jobs);
    const auto engineers = Text(root, "engineers", kMaxGroupName, true, problem);
    if (!engineers) return std::nullopt;
    // The entry lives in storage owned by the C library that a later group lookup may overwrite,
    // so the number is copied out at once.
    const group* entry = ::getgrnam(engineers->c_str());
    if (!entry) {
        problem = "\"engineers\": there is no group \"" + *engineers + "\" on this computer";
        return std::nullopt;
    }
    policy.engineers = *engineers;
    policy.engineersGid = entry->gr_gid;
    // Each name is paired with the member it sets; a field left out skips the assignment and keeps
    // the default from Policy.
    for (auto [name, target] : {std::pair{"setup", &policy.setup}, {"single", &policy.single}}) {
        const QJsonValue value = root.value(QLatin1String(name));
        if (value.isUndefined()) continue;
        if (!value.isBool()) {
            problem = std::string("\"") + name + "\" must be true or false";
            return std::nullopt;
        }
        *target = value.toBool();
    }
    // The limit of 16 bytes only bounds the text; the two words accepted are compared below.
    if (const auto who = Text(root, "operator", 16, false, problem)) {
        if (*who != "required" && *who != "optional") {
            problem = "\"operator\" must be \"required\" or \"optional\"";
            return std::nullopt;
        }
        policy.operatorRequired = *who == "required";
    }
    // Text returns none both for an "operator" left out and for a wrong one. Only the wrong one
    // has set the problem, so this line turns it into a refusal.
    if (!problem.empty()) return std::nullopt;
    return policy;
}

}  // namespace

std::optional<Policy> ReadPolicy(const std::string& given, std::string& problem) {
    problem.clear();
    const std::string path = Normal(given);
    struct stat seen {};
    // Only a file that is not there counts as no policy. Other lstat errors go on to FirstFlaw and
    // end in a refusal, and a dangling symbolic link does too, because lstat sees the link itself.
    if (::lstat(path.c_str(), &seen) != 0 && errno == ENOENT) return std::nullopt;
    const auto refuse = [&](const std::string& reason) {
        problem = "the station policy " + path + " is refused: " + reason;
        return std::nullopt;
    };
    if (const std::optional<Flaw> flaw = FirstFlaw(path, NotRootsAlone)) {
        // Only root may change the policy: a way round it for anyone else is no policy.
        return refuse(flaw->path + " " + flaw->reason + " (the policy and every folder on its way are root's alone)");
    }
    std::string reason;
    // Read from the very file that was looked at: no link followed, the same inode.
    const std::optional<std::string> text = ReadSmallFile(path, kMaxPolicyFileSize, reason, &seen);
    if (!text) return refuse(reason);
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text->data(), static_cast<qsizetype>(text->size())), &error);
    if (error.error != QJsonParseError::NoError)
        return refuse("it is not JSON: " + Utf8(error.errorString()) + " (at byte " + std::to_string(error.offset) + ")");
    if (!document.isObject()) return refuse("it is not a JSON object {\"jobs\": ..., \"engineers\": ...}");
    // The parsed object holds one value for each key, so a repetition can be found only in the raw
    // text.
    if (const auto key = RepeatedField(*text)) return refuse("\"" + Shown(*key) + "\" is given more than once");
    std::optional<Policy> policy = FromJson(document.object(), reason);
    if (!policy) return refuse(reason);
    // Kept so that refusals of jobs can name the policy they rest on.
    policy->path = path;
    return policy;
}

}  // namespace station::policy
