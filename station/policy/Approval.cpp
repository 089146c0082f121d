/*
 * Decides whether a job may run for a given user. ReadJobUnder lets engineers, and stations
 * without a policy, straight through to ReadJob; for others it tests the job's path against the
 * approved folder, then has ChangeableBy walk the job's path and, once the job is read, its
 * image's path. ChangeableBy supplies the rule about who may own or write a component, while
 * FirstFlaw does the walking.
 */
#include "station/policy/Approval.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "station/policy/Trust.h"

namespace station::policy {

Identity Identity::OfProcess() {
    Identity who;
    who.uid = ::getuid();
    who.gid = ::getgid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        who.groups.resize(static_cast<std::size_t>(count));
        // The second call can return fewer groups, or -1 on failure; the clamp then leaves the
        // list empty, so membership rests on uid and gid alone.
        const int got = ::getgroups(count, who.groups.data());
        who.groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    return who;
}

bool IsEngineer(const Policy& policy, const Identity& who) {
    return who.uid == 0 || who.gid == policy.engineersGid ||
           std::find(who.groups.begin(), who.groups.end(), policy.engineersGid) != who.groups.end();
}

std::optional<std::string> ChangeableBy(const Policy& policy, const std::string& path) {
    // An owner can always chmod: root or an engineer, then, and for the
    // rest only root, the engineers and their group may write.
    std::map<uid_t, bool> engineer;
    // Remembers each answer for the length of one ChangeableBy call, so components sharing an
    // owner cost a single account lookup.
    const auto isEngineer = [&](uid_t uid) {
        const auto it = engineer.find(uid);
        if (it != engineer.end()) return it->second;
        return engineer[uid] = uid == 0 || UserInGroup(uid, policy.engineersGid);
    };
    const Judge judge = [&](const Writers& writers) -> std::optional<std::string> {
        if (!isEngineer(writers.owner))
            return "owned by " + UserName(writers.owner) + ", who is not in " + GroupName(policy.engineersGid);
        for (uid_t user : writers.users)
            if (!isEngineer(user)) return "writable by " + UserName(user);
        // Unlike the policy file's own check, group write is accepted here for the engineers'
        // group and for root's.
        for (gid_t group : writers.groups)
            if (group != policy.engineersGid && group != 0) return "writable by " + GroupName(group);
        if (writers.everyone) return std::string("writable by everyone");
        return std::nullopt;
    };
    const std::optional<Flaw> flaw = FirstFlaw(path, judge);
    // A missing component is not reported as changeable: the caller goes on to read the file, and
    // that failure gives the clearer message.
    if (!flaw || flaw->missing) return std::nullopt;
    std::string reason = flaw->reason;
    // The reason goes into parentheses after the path, so "is a symbolic link" is shortened to "a
    // symbolic link", the form the next test compares with.
    if (reason.rfind("is ", 0) == 0) reason.erase(0, 3);
    if (reason == "a symbolic link") reason += ": an approved job and its image are reached without one";
    return "an operator could change it: " + flaw->path + " (" + reason + ")";
}

std::optional<Job> ReadJobUnder(const std::optional<Policy>& policy, const Identity& who, const std::string& path,
                                std::string& problem) {
    problem.clear();
    if (!policy || IsEngineer(*policy, who)) return ReadJob(path, problem);
    const std::string job = Normal(path);
    const std::string& folder = policy->jobs;
    // The byte after the prefix must be a slash: with the folder "/srv/jobs", "/srv/jobs/a.json"
    // is inside but "/srv/jobs2/a.json" is not. The comparison is plain text, so both sides must
    // have been through Normal.
    const bool inside = job.size() > folder.size() + 1 && job.compare(0, folder.size(), folder) == 0 &&
                        (folder == "/" || job[folder.size()] == '/');
    if (!inside) {
        problem = "job " + job + " is not approved: an operator runs only the jobs in " + folder +
                  " (the station policy " + policy->path + ")";
        return std::nullopt;
    }
    if (auto changeable = ChangeableBy(*policy, job)) {
        problem = "job " + job + " is not approved: " + *changeable;
        return std::nullopt;
    }
    std::optional<Job> read = ReadJob(job, problem);
    if (!read) return std::nullopt;
    // The station reads the image at the very path checked here.
    read->image = Normal(read->image);
    // The image's path is known only after the job is read, hence a second check. It covers every
    // folder from "/" again, because the image may lie outside the approved folder.
    if (auto changeable = ChangeableBy(*policy, read->image)) {
        problem = "job " + job + " is not approved: its image " + read->image + ": " + *changeable;
        return std::nullopt;
    }
    return read;
}

}  // namespace station::policy
