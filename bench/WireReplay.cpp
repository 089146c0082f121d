// wire-replay PORT CHUNKS: what a download needs of the line and nothing
// more, for the bench's floor. CHUNKS holds a traced download's writes and
// reads, one a line ("> 0600..." written, "< 5e" read, in hex); each write is
// made as one write(), and each read is waited for with poll() and read()
// until that many bytes have come, which must be the same bytes. No event
// loop, no drain wait, no check for a hang-up: the CPU this costs per port
// is what the writes and wake-ups of a download cost on this machine, which
// the tool itself cannot go below.
//
// Exit 0 when every chunk went through, 1 when the line failed or answered
// otherwise, 2 on a usage error.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kAnswerTimeoutMs = 20000;

struct Chunk {
    bool out = false;
    std::vector<std::uint8_t> bytes;
};

bool ReadChunks(const char* path, std::vector<Chunk>& chunks) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string direction, hex; in >> direction >> hex;) {
        if ((direction != ">" && direction != "<") || hex.size() % 2 != 0) return false;
        Chunk chunk{direction == ">", {}};
        for (std::size_t i = 0; i < hex.size(); i += 2)
            chunk.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        chunks.push_back(std::move(chunk));
    }
    return in.eof();
}

int Fail(const char* what) {
    std::fprintf(stderr, "wire-replay: %s: %s\n", what, errno != 0 ? std::strerror(errno) : "unexpected");
    return 1;
}

bool WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, kAnswerTimeoutMs);
    return n > 0 && (p.revents & events) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Chunk> chunks;
    if (argc != 3 || !ReadChunks(argv[2], chunks)) {
        std::fprintf(stderr, "usage: wire-replay PORT CHUNKS\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Fail(argv[1]);
    termios line{};
    if (::tcgetattr(fd, &line) != 0) return Fail("tcgetattr");
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B19200);
    if (::tcsetattr(fd, TCSANOW, &line) != 0 || ::tcflush(fd, TCIOFLUSH) != 0) return Fail("line settings");

    std::uint8_t buffer[4096];
    for (const Chunk& chunk : chunks) {
        std::size_t done = 0;
        while (done < chunk.bytes.size()) {
            errno = 0;
            if (chunk.out) {
                const ssize_t n = ::write(fd, chunk.bytes.data() + done, chunk.bytes.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (errno != EAGAIN && errno != EINTR) {
                    return Fail("write");
                } else if (!WaitFor(fd, POLLOUT)) {
                    return Fail("no room to write");
                }
                continue;
            }
            if (!WaitFor(fd, POLLIN)) return Fail("no answer");
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, chunk.bytes.size() - done));
            if (n <= 0 && errno != EAGAIN && errno != EINTR) return Fail("read");
            if (n <= 0) continue;
            if (std::memcmp(buffer, chunk.bytes.data() + done, static_cast<std::size_t>(n)) != 0) {
                errno = 0;
                return Fail("the answer differs from the trace's");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return 0;
}
