#pragma once
// A pipe for a program's standard input: its read end goes to Launch::in,
// and what a test types goes in at the other (scans, commands).
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class InputPipe {
public:
    InputPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~InputPipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    /// -1 when the pipe could not be made.
    int ReadEnd() const { return fds_[0]; }
    /// Writes `text` whole; false when it could not.
    bool Type(const std::string& text) const {
        return ::write(fds_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace testsupport
