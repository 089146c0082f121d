/*
 * Starts a program with fork and execve under the environment, descriptors, folder and user that a
 * Launch asks for, and follows it until it ends or the object goes. Strings, pointers and user ids
 * are made ready in the parent, so the child only makes system calls between fork and execve. A
 * step that fails there ends the child with a code of its own, 120 to 122, which Wait returns like
 * any exit code. A second class finds a path from which nobody can start a program, copying it if
 * need be.
 */
#include "tests/core/Program.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Whether the user nobody may run `path`: every folder on the way entered,
// the file executable. Asked of the kernel by a child that became nobody,
// since only the kernel knows ACLs and the like.
bool NobodyCanRun(const std::string& path) {
    const passwd* nobody = ::getpwnam("nobody");
    // Without root the child could not become nobody, so the answer is no, whatever the file's
    // mode.
    if (!nobody || ::geteuid() != 0) return false;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // access() judges by the real user id, which setuid also changes when root calls it. The
        // child's exit code is the answer: 0 for yes, 1 for no, 2 when it could not become nobody.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

NobodysProgram::NobodysProgram(const std::string& program) {
    if (NobodyCanRun(program)) {
        path_ = program;
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // mkdtemp writes the chosen name over the X's in `pattern` and makes the folder with mode
    // 0700, which is why it is opened to others further down.
    std::string pattern = (fs::temp_directory_path(error) / "ravezo1r-nobody.XXXXXX").string();
    if (error || !::mkdtemp(pattern.data())) {
        problem_ = "the user nobody cannot reach " + program + ", and no folder could be made for a copy";
        return;
    }
    // Kept before anything is copied, so the destructor removes the folder even when a later step
    // fails.
    folder_ = pattern;
    const std::string copy = folder_ + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, error);
    // A filesystem call that succeeds clears `error`, so each step runs only if none failed before
    // it; otherwise the first failure would be lost.
    if (!error) fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec, error);
    if (!error) fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec, error);
    if (error) {
        problem_ = "the user nobody cannot reach " + program + ", and it could not be copied to " + folder_ + ": " +
                   error.message();
    } else if (!NobodyCanRun(copy)) {
        problem_ = "the user nobody can reach neither " + program + " nor its copy " + copy +
                   " (is the temporary folder out of its reach?)";
    } else {
        path_ = copy;
    }
}

NobodysProgram::~NobodysProgram() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

Program::Program(const Launch& launch) {
    std::map<std::string, std::string> env;
    if (launch.inheritEnvironment) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // Applied after the inherited variables, so these win: a value replaces one, nullopt removes
    // it.
    for (const auto& [name, value] : launch.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> argv{launch.program};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    // Everything the child needs is made before fork: it may only make
    // async-signal-safe calls, since other threads (a reader's) run here.
    std::vector<char*> args, vars;
    // The pointers lead into the strings of argv and envText, so neither vector may change from
    // here to the fork.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& v : envText) vars.push_back(v.data());
    vars.push_back(nullptr);
    const passwd* nobody = launch.asNobody ? ::getpwnam("nobody") : nullptr;
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    // O_CLOEXEC closes this descriptor at execve, while the copies that dup2 makes on 1 and 2 stay
    // open.
    const int output =
        launch.output.empty() ? -1 : ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    pid_ = ::fork();
    if (pid_ == 0) {
        // The order decides who wins: the output file first, then the single descriptors over it,
        // then the closing. With both `output` and `err` given, standard output goes to the file
        // and standard error to `err`.
        if (output >= 0) {
            ::dup2(output, 1);
            ::dup2(output, 2);
        }
        if (launch.in >= 0) ::dup2(launch.in, 0);
        if (launch.out >= 0) ::dup2(launch.out, 1);
        if (launch.err >= 0) ::dup2(launch.err, 2);
        for (int fd : launch.closed) ::close(fd);
        // Done before the change of user, so the folder is entered with the rights of the
        // launching process. A relative program path is looked up from this folder, since execve
        // comes later.
        if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(122);
        if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(120);
        if (launch.uid && (::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(launch.gid) != 0 ||
                           ::setuid(*launch.uid) != 0))
            ::_exit(120);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(121);
    }
    if (output >= 0) ::close(output);
}

Program::~Program() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled here.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Program::Signal(int signal) const { ::kill(pid_, signal); }

bool Program::Catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        // SigCgt is a hexadecimal mask in which signal n is bit n - 1: SIGTERM, 15, is bit 14,
        // 0x4000. stoull skips the tab after the colon.
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (signal - 1)) & 1u;
    }
    return false;
}

std::optional<int> Program::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Asks every 10 ms without blocking, and at least once even with a limit of zero. The status
    // can be collected only once, so it is kept and later calls return it at once.
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exit codes end at 255, so the two ranges cannot meet: SIGKILL gives 1009.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
