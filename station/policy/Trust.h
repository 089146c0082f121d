#pragma once
// Who can change a file: its owner (who can always chmod it), the users and
// groups its mode and its POSIX ACL let write, and everyone when "other"
// may. A path is as safe as the least safe of its components from "/", each
// looked at as it is (lstat): a symbolic link on the way is a way round.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace station::policy {

/// One entry of a POSIX ACL as the kernel keeps it in the extended
/// attribute system.posix_acl_access.
struct AclEntry {
    std::uint16_t tag = 0;  // kAclUserObj ... kAclOther
    std::uint16_t perm = 0;  // 4 read, 2 write, 1 execute
    std::uint32_t id = 0;    // the user or group of kAclUser and kAclGroup
};

inline constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                               kAclMask = 0x10, kAclOther = 0x20;
inline constexpr std::uint16_t kAclWrite = 0x02;

/// The entries of the attribute's bytes (little-endian: a 4-byte version,
/// 2, then 8 bytes per entry: tag u16, perm u16, id u32), or none when the
/// bytes are not such an ACL.
std::optional<std::vector<AclEntry>> DecodeAcl(std::span<const std::uint8_t> bytes);

/// Who can write one file or folder.
struct Writers {
    uid_t owner = 0;
    std::vector<uid_t> users;   // named users of its ACL that may write (after the ACL's mask)
    std::vector<gid_t> groups;  // its own group and the ACL's named groups that may write
    bool everyone = false;      // "other" may write
};

/// The writers of `path` (not followed), whose lstat is `info`; none with
/// the reason ("has an ACL that ...") when its ACL cannot be read or decoded.
std::optional<Writers> WritersOf(const std::string& path, const struct stat& info, std::string& problem);

/// What is wrong with one component, said of it ("is writable by everyone"), or none.
using Judge = std::function<std::optional<std::string>(const Writers& writers)>;

/// The first component of `path` that is not safe.
struct Flaw {
    std::string path;    // the component ("/srv/jobs")
    std::string reason;  // "is writable by everyone", "is a symbolic link", ...
    bool missing = false;  // it is not there (lstat: no such file or folder)
};

/// Looks at every component of `path` (absolute and lexically normal)
/// from "/" to the last: each must be there, be no symbolic link, and
/// pass `judge`. The first that does not, or none.
std::optional<Flaw> FirstFlaw(const std::string& path, const Judge& judge);

/// `path` made absolute against the working folder and lexically normal
/// ("." and ".." taken away, no trailing "/"), without looking at the disk.
std::string Normal(const std::string& path);

/// Whether user `uid` belongs to group `gid` (its primary group or a
/// supplementary one, as the user and group databases say).
bool UserInGroup(uid_t uid, gid_t gid);

/// "user NAME" or "user 1001" where the database knows no name; the same for groups.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

}  // namespace station::policy
