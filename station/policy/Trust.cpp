/*
 * Finds out who can write a file and walks a path looking for the first component that breaks a
 * caller's rule. FirstFlaw goes from "/" downwards, has WritersOf collect the owner, users and
 * groups of each component from its ACL or mode bits, and hands them to the judge, which holds the
 * actual policy. A failure to read or decode an ACL becomes a flaw, so doubt counts against the
 * path. The remaining functions normalise paths and look up accounts and groups.
 */
#include "station/policy/Trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace station::policy {
namespace {

constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeader = 4, kAclEntrySize = 8;
// Far beyond what any file system keeps for one file.
constexpr std::size_t kMaxAclBytes = 64 * 1024;

// Assembles a little-endian number byte by byte, whatever the machine's own order: the bytes 02 01
// give 0x0102. The caller makes sure that at + size lies within the span.
std::uint32_t Le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

// The attribute's bytes; empty when the file has none (or its file system
// keeps none). None with the reason when it cannot be read.
std::optional<std::vector<std::uint8_t>> AclBytes(const std::string& path, std::string& problem) {
    // The size is asked for first and the bytes fetched second, and the ACL can change in between;
    // a few retries cover that without looping forever.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::vector<std::uint8_t>{};
        if (size < 0 || static_cast<std::size_t>(size) > kMaxAclBytes) break;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
        if (got >= 0) {
            // The ACL may have shrunk since its size was asked for, so the unused tail is dropped
            // before decoding.
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (errno == ENODATA) return std::vector<std::uint8_t>{};
        // ERANGE: the ACL grew between the two calls.
        if (errno != ERANGE) break;
    }
    problem = std::string("has an ACL that cannot be read: ") + (errno ? std::strerror(errno) : "it is too large");
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<AclEntry>> DecodeAcl(std::span<const std::uint8_t> bytes) {
    // A valid length is the header plus whole entries: 44 bytes hold 5 entries, since 44 - 4 = 40,
    // while 46 bytes are refused. This also keeps the reads in the loop within bounds.
    if (bytes.size() < kAclHeader || (bytes.size() - kAclHeader) % kAclEntrySize != 0) return std::nullopt;
    if (Le(bytes, 0, 4) != kAclVersion) return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = kAclHeader; at < bytes.size(); at += kAclEntrySize) {
        AclEntry entry;
        entry.tag = static_cast<std::uint16_t>(Le(bytes, at, 2));
        entry.perm = static_cast<std::uint16_t>(Le(bytes, at + 2, 2));
        entry.id = Le(bytes, at + 4, 4);
        // One unknown tag rejects the whole ACL, because skipping it could hide someone who may
        // write.
        switch (entry.tag) {
            case kAclUserObj: case kAclUser: case kAclGroupObj: case kAclGroup: case kAclMask: case kAclOther: break;
            default: return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::optional<Writers> WritersOf(const std::string& path, const struct stat& info, std::string& problem) {
    Writers writers;
    writers.owner = info.st_uid;
    // A link's own mode bits do not govern access on Linux, so only the owner is given; FirstFlaw
    // reports links before it gets here.
    if (S_ISLNK(info.st_mode)) return writers;
    const std::optional<std::vector<std::uint8_t>> bytes = AclBytes(path, problem);
    if (!bytes) return std::nullopt;
    // Without an ACL the mode bits tell everything. With one, the group bits of the mode show the
    // mask rather than the owning group's rights, so the entries are used instead.
    if (bytes->empty()) {
        if (info.st_mode & S_IWGRP) writers.groups.push_back(info.st_gid);
        writers.everyone = (info.st_mode & S_IWOTH) != 0;
        return writers;
    }
    const std::optional<std::vector<AclEntry>> entries = DecodeAcl(*bytes);
    if (!entries) {
        problem = "has an ACL that is not a POSIX ACL of version 2";
        return std::nullopt;
    }
    // Named entries and the owning group write only as far as the mask
    // lets them; without a mask (a minimal ACL) nothing is masked.
    std::uint16_t mask = 0x07;
    // The mask is found in a pass of its own, so the result does not depend on where it stands
    // among the entries.
    for (const AclEntry& e : *entries)
        if (e.tag == kAclMask) mask = e.perm;
    for (const AclEntry& e : *entries) {
        const bool writes = (e.perm & kAclWrite) != 0;
        // A named user with rw- (6) under the mask r-x (5) keeps only 4, read, and is not listed
        // as a writer; under rwx (7) the write bit stays.
        const bool masked = (e.perm & mask & kAclWrite) != 0;
        switch (e.tag) {
            case kAclUser: if (masked) writers.users.push_back(e.id); break;
            case kAclGroupObj: if (masked) writers.groups.push_back(info.st_gid); break;
            case kAclGroup: if (masked) writers.groups.push_back(e.id); break;
            // The mask does not apply to others, so the entry's own write bit counts.
            case kAclOther: writers.everyone = writers.everyone || writes; break;
            default: break;
        }
    }
    return writers;
}

// Needs an absolute, normalised path such as Normal returns. Folders count as much as the file,
// since whoever can write a folder can usually replace what is in it.
std::optional<Flaw> FirstFlaw(const std::string& path, const Judge& judge) {
    std::string at;
    const std::filesystem::path whole(path);
    for (const auto& part : whole) {
        // Grows the path one component at a time: "/srv/jobs" is examined as "/", "/srv" and
        // "/srv/jobs". The root case avoids a double slash.
        if (part == "/")
            at = "/";
        else
            at += (at == "/" ? "" : "/") + part.string();
        struct stat info {};
        // lstat does not follow a final link, so a link is seen as one; the components before it
        // were already found not to be links.
        if (::lstat(at.c_str(), &info) != 0) {
            // ENOTDIR means that a parent is no folder, so the component cannot exist either. The
            // flag lets ChangeableBy pass over a missing component, while ReadPolicy refuses it.
            const bool missing = errno == ENOENT || errno == ENOTDIR;
            return Flaw{at, std::string("cannot be looked at: ") + std::strerror(errno), missing};
        }
        if (S_ISLNK(info.st_mode)) return Flaw{at, "is a symbolic link", false};
        std::string problem;
        const std::optional<Writers> writers = WritersOf(at, info, problem);
        if (!writers) return Flaw{at, problem, false};
        if (auto wrong = judge(*writers)) return Flaw{at, *wrong, false};
    }
    return std::nullopt;
}

// Works on the text alone: "/a/b/../c/" becomes "/a/c" without looking at the disk, so symbolic
// links stay in the path for FirstFlaw to find. A relative path is taken from the current folder.
std::string Normal(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = std::filesystem::path(path);
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool UserInGroup(uid_t uid, gid_t gid) {
    const passwd* user = ::getpwuid(uid);
    // A uid without an account belongs to no group here, so a file it owns is not taken for an
    // engineer's.
    if (!user) return false;
    if (user->pw_gid == gid) return true;
    // The name and primary group are copied because further account lookups may overwrite the
    // entry.
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    int count = 32;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(static_cast<std::size_t>(count));
        // When the list is too small the call fails and sets count to the number needed, so the
        // next round resizes to that. If no round succeeds, the user counts as no member.
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            for (gid_t g : groups)
                if (g == gid) return true;
            return false;
        }
    }
    return false;
}

std::string UserName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    // An account that no longer exists is shown by its number, so a message can still name the
    // owner.
    return "user " + (user ? std::string(user->pw_name) : std::to_string(uid));
}

std::string GroupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return "group " + (entry ? std::string(entry->gr_name) : std::to_string(gid));
}

}  // namespace station::policy
