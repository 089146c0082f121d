#pragma once
// Shared by the sim suites: the requests as the tool writes them, download
// images cut into blocks, and the tool's side of the pty line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/ReaderProtocol.h"

namespace sim::fixture {

using namespace std::chrono_literals;
using sim::Request;
using Bytes = std::vector<std::uint8_t>;

inline const Bytes kBootLoader{0x09, 0x00, 0x02, 0x42, 0x4C, 0x05};
inline const Bytes kErase{0x09, 0x00, 0x02, 0x45, 0x53, 0x1D};
inline const Bytes kBlankCheck{0x09, 0x00, 0x02, 0x42, 0x43, 0x0A};
inline const Bytes kChecksum{0x09, 0x00, 0x02, 0x43, 0x53, 0x1B};
inline const Bytes kRevision{0x09, 0x00, 0x04, 0x52, 0x45, 0x00, 0x50, 0x4A};
inline const Bytes kAppMode{0x09, 0x00, 0x02, 0x52, 0x53, 0x0A};

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the tool writes for five of the requests: the frame and a 0x00.
inline Bytes WithZero(const Bytes& frame) {
    return frame + Bytes{0x00};
}

inline Bytes ProgramRequest(std::size_t size) {
    const auto hi = static_cast<std::uint8_t>(size >> 8);
    const auto lo = static_cast<std::uint8_t>(size);
    return {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, hi, lo, static_cast<std::uint8_t>(hi ^ lo ^ 0x49)};
}

inline Bytes BlockFrame(const Bytes& data) {
    std::uint8_t check = 0;
    for (const std::uint8_t b : data) check ^= b;
    return Bytes{0x06, static_cast<std::uint8_t>(data.size())} + data + Bytes{check};
}

// The blocks the tool sends: 256 bytes while more than 256 remain, then the rest.
inline std::vector<Bytes> Blocks(const Bytes& image) {
    std::vector<Bytes> blocks;
    std::size_t pos = 0;
    while (image.size() - pos > 256) {
        blocks.push_back(BlockFrame(Bytes(image.begin() + static_cast<long>(pos),
                                          image.begin() + static_cast<long>(pos + 256))));
        pos += 256;
    }
    blocks.push_back(BlockFrame(Bytes(image.begin() + static_cast<long>(pos), image.end())));
    return blocks;
}

inline Bytes Image(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return image;
}

// The tool's side of the line: the slave opened as the tool opens it.
class ToolPort {
public:
    explicit ToolPort(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) return;
        termios line{};
        ::tcgetattr(fd_, &line);
        ::cfmakeraw(&line);
        ::cfsetispeed(&line, B19200);
        ::cfsetospeed(&line, B19200);
        ::tcsetattr(fd_, TCSANOW, &line);
    }
    ~ToolPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ToolPort(const ToolPort&) = delete;
    ToolPort& operator=(const ToolPort&) = delete;

    int Fd() const { return fd_; }
    bool Send(const Bytes& bytes) const {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::string& text) const { return Send(Bytes(text.begin(), text.end())); }
    /// Reads until count bytes came or the time-out passed.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if ((p.revents & POLLIN) == 0) break;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string Ask(const Bytes& request, std::size_t answerSize,
                    std::chrono::milliseconds timeout = 2000ms) const {
        return Send(request) ? Read(answerSize, timeout) : "<write failed>";
    }
    /// True if the line shows a hang-up within the time-out.
    bool HangsUp(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLHUP) != 0;
    }

private:
    int fd_;
};

}  // namespace sim::fixture
