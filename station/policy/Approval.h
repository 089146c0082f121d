#pragma once
// Which jobs an operator may run under a station policy: a job in the
// policy's folder of approved jobs whose file, image and every folder on
// their way from "/" no one but root and the engineers can change. A
// station run by root or an engineer runs any job.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "station/Job.h"
#include "station/policy/Policy.h"

namespace station::policy {

/// Who runs the station: a process's real user, group and supplementary groups.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;

    /// This process's.
    static Identity OfProcess();
};

/// Root, or a member of the policy's engineers (by the process's group or
/// a supplementary one).
bool IsEngineer(const Policy& policy, const Identity& who);

/// Why no one but root and the engineers can change `path` (absolute and
/// lexically normal) or so: "an operator could change it: PATH (...)"
/// naming the first component from "/" that an operator could change (its
/// owner neither root nor an engineer, group write for a group other than
/// the engineers' or root's, other write, an ACL entry letting another user
/// or group write) or a symbolic link on the way. None when no one else
/// can, or when a component is not there (reading it then says so).
std::optional<std::string> ChangeableBy(const Policy& policy, const std::string& path);

/// The job at `path` as `who` may run it. Without a policy, or for an
/// engineer: ReadJob as it is. Otherwise only a job inside the policy's
/// folder (after making the path absolute, lexically), that ChangeableBy
/// finds nothing in, nor in the image the job names, is read; the job is
/// read at the path that was checked and its image named by it. None with
/// the problem, "job PATH is not approved: ..." or ReadJob's.
std::optional<Job> ReadJobUnder(const std::optional<Policy>& policy, const Identity& who, const std::string& path,
                                std::string& problem);

}  // namespace station::policy
