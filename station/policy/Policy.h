#pragma once
// The station policy: a JSON file that only root may write, in which the
// administrator of a bench PC says what its operators may do:
//
//   {
//     "jobs": "/srv/tavik/jobs",
//     "engineers": "tavik-engineers",
//     "setup": false,
//     "single": false,
//     "operator": "required"
//   }
//
// "jobs" (the absolute path of the folder of approved jobs) and "engineers"
// (the group whose members may approve jobs; it must exist) must be there;
// "setup" and "single" are true and "operator" "optional" when left out. A
// field the policy does not know, or one given twice, refuses the policy,
// as a job's do.
#include <sys/types.h>

#include <optional>
#include <string>

namespace station::policy {

/// Where the program for use reads its policy.
inline constexpr const char* kPolicyPath = "/etc/ravezo1r/station.json";
/// A policy file larger than this is refused unread.
inline constexpr long kMaxPolicyFileSize = 64 * 1024;

struct Policy {
    std::string path;       // the policy file it was read from (named in refusals)
    std::string jobs;       // absolute, lexically normal, no trailing "/"
    std::string engineers;  // the group's name
    gid_t engineersGid = 0;
    /// false: no station of the operator's own making (no setup panel, no
    /// --station with --port): only jobs run.
    bool setup = true;
    /// false: neither the download window nor a single headless download.
    bool single = true;
    /// Every station asks for its operator, as a job's "operator": "required".
    bool operatorRequired = false;
};

/// Reads the policy at `path`. None with an empty `problem` when there is
/// no file (no policy: everything as without one); none with the reason
/// when the policy is refused: the file or a folder on its way is not
/// root's alone (owner, mode, POSIX ACL), a symbolic link is on the way, it
/// is no regular file or too large, it is not JSON, or a field is unknown,
/// repeated, missing or wrong.
std::optional<Policy> ReadPolicy(const std::string& path, std::string& problem);

}  // namespace station::policy
