/*
 * Prepares what the policy tests need from the system: accounts, a folder owned by root, and ACL
 * entries. Each part shells out or calls the system directly and reports failure as text, not by
 * an exception or a test assertion, so the caller checks problem, Problem() or the returned string
 * before relying on the rest.
 */
#include "tests/support/PolicyBench.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace testsupport {
namespace {

// groupadd and useradd lock the account files: another suite making the
// same accounts at the same time makes one of them fail and try again.
bool Ensure(const std::function<bool()>& there, const std::string& command) {
    // The lookup, not the command's exit status, decides. Success goes straight to the next
    // lookup, a failure waits 250 ms first, so 40 failed attempts sleep for 10 seconds in all.
    for (int attempt = 0; attempt < 40 && !there(); ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return there();
}

}  // namespace

PolicyAccounts MakePolicyAccounts() {
    PolicyAccounts accounts;
    if (::geteuid() != 0) {
        accounts.problem = "only root can make the policy's accounts and files";
        return accounts;
    }
    const std::string engineers = accounts.engineers, user = accounts.operatorName;
    // The user is tried only once the group is there. -U gives the user a group of its own name,
    // which keeps it apart from the engineers.
    if (!Ensure([&] { return ::getgrnam(engineers.c_str()) != nullptr; }, "groupadd -f " + engineers) ||
        !Ensure([&] { return ::getpwnam(user.c_str()) != nullptr; },
                "useradd -M -U -s /usr/sbin/nologin " + user)) {
        accounts.problem = "groupadd or useradd failed to make " + engineers + " and " + user;
        return accounts;
    }
    accounts.engineersGid = ::getgrnam(engineers.c_str())->gr_gid;
    // entry points into storage that a later getpwnam may overwrite, so its ids are copied at
    // once.
    const passwd* entry = ::getpwnam(user.c_str());
    accounts.operatorUid = entry->pw_uid;
    accounts.operatorGid = entry->pw_gid;
    return accounts;
}

RootsDir::RootsDir() {
    for (const char* parent : {"/run", "/var/lib"}) {
        std::string pattern = std::string(parent) + "/ravezo1r-policy.XXXXXX";
        // mkdtemp fills in the name inside pattern and makes the folder 0700; chmod then opens it
        // for others to read and enter. If any step fails, the next parent is tried.
        if (::geteuid() == 0 && ::mkdtemp(pattern.data()) && ::chmod(pattern.c_str(), 0755) == 0) {
            path_ = pattern;
            return;
        }
    }
    problem_ = "no folder of root's alone could be made under /run or /var/lib (only root can)";
}

RootsDir::~RootsDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string RootsDir::WriteText(const std::string& name, const std::string& text) const {
    const std::string path = At(name);
    // For "a/b" this is a under path_, for a plain name path_ itself. The explicit permissions
    // make it 0755 whatever the umask.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0644);
    return path;
}

std::string RootsDir::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    return WriteText(name, std::string(bytes.begin(), bytes.end()));
}

std::string SetFacl(const std::string& arguments, const std::string& path) {
    // arguments stay unquoted so they can be several words; path is in single quotes and must not
    // contain one.
    const std::string command = "setfacl " + arguments + " '" + path + "' 2>&1";
    if (std::system(command.c_str()) != 0) return "failed: " + command + " (is the acl package installed?)";
    return {};
}

}  // namespace testsupport
