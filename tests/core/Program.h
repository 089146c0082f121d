#pragma once
// A program of the project run as a process of its own, the way a shell or
// a supervisor starts it, and what it left in a file.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Launch {
    std::string program;  // the executable's path
    std::vector<std::string> args;
    bool inheritEnvironment = true;                          // else only `env`
    std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
    std::vector<int> closed;  // standard descriptors closed before the program starts
    int in = -1;              // standard input, when given
    int out = -1;             // standard output and error, when given
    int err = -1;
    std::string output;  // a file for both standard output and error, when given
    bool asNobody = false;
    /// Started as this user, with only `groups` beside `gid` (only root can).
    std::optional<uid_t> uid;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string cwd;  // the working directory it starts in, when given
};

/// The running program; killed and reaped if it still runs when this goes.
class Program {
public:
    explicit Program(const Launch& launch);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    /// Whether it catches `signal` now (a handler of its own, as its
    /// /proc status tells): a program that is still starting does not.
    bool Catches(int signal) const;
    /// The exit code, or 1000 + n when signal n ended it; nullopt when it
    /// still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// `program` where the user nobody can start it: the program itself when
/// nobody reaches it, else a copy in a scratch folder of mode 0755 (a build
/// in a folder only its owner may enter, as anything under /root, is out of
/// nobody's reach). The copy goes with the object. Only root can tell.
class NobodysProgram {
public:
    explicit NobodysProgram(const std::string& program);
    ~NobodysProgram();
    NobodysProgram(const NobodysProgram&) = delete;
    NobodysProgram& operator=(const NobodysProgram&) = delete;

    /// The path to start as nobody; "" when nobody can start neither the
    /// program nor a copy, and Problem() says why.
    const std::string& Path() const { return path_; }
    const std::string& Problem() const { return problem_; }

private:
    std::string folder_;
    std::string path_;
    std::string problem_;
};

/// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
