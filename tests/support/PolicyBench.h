#pragma once
// What the station policy's tests share: the accounts (a group of
// engineers, an operator outside it), a scratch folder that every folder
// from "/" leaves root's alone (a job or a policy in the usual temporary
// folder, writable by everyone, is never approved), and ACL entries set
// with setfacl (the acl package) as an administrator sets them.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

/// The accounts, made with groupadd and useradd when they are missing
/// (only root can): the group "ravezo1r-engineers" and the user
/// "ravezo1r-operator", who is not in it and has a group of its own.
struct PolicyAccounts {
    std::string engineers = "ravezo1r-engineers";
    std::string operatorName = "ravezo1r-operator";
    gid_t engineersGid = 0;
    uid_t operatorUid = 0;
    gid_t operatorGid = 0;
    std::string problem;  // "" when both are there
};
PolicyAccounts MakePolicyAccounts();

/// A folder of mode 0755 under /run (else /var/lib), owned by root like
/// every folder above it; removed with everything in it.
class RootsDir {
public:
    RootsDir();
    ~RootsDir();
    RootsDir(const RootsDir&) = delete;
    RootsDir& operator=(const RootsDir&) = delete;

    /// "" once the folder is made, else why there is none.
    const std::string& Problem() const { return problem_; }
    const std::string& Path() const { return path_; }
    std::string At(const std::string& name) const { return path_ + "/" + name; }
    /// Writes a file (its folders made, 0755), mode 0644, owned by root.
    std::string WriteText(const std::string& name, const std::string& text) const;
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const;

private:
    std::string path_;
    std::string problem_;
};

/// Runs `setfacl ARGUMENTS PATH`; "" when it did, else what went wrong.
std::string SetFacl(const std::string& arguments, const std::string& path);

}  // namespace testsupport
