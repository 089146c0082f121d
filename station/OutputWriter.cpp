#include "station/OutputWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace station {

// What a pipe takes at once without blocking when poll() says it has room.
constexpr std::size_t kPiece = 4096;

// What the writer thread and the station share; the thread keeps it alive
// as long as it runs.
struct OutputWriter::Shared {
    int fds[2];
    std::mutex mutex;
    std::condition_variable changed;  // something to write, or something written
    std::string queued[2];
    bool failed[2] = {false, false};  // the descriptor is gone: what comes is dropped
    bool closing = false;             // the station is done with it: end once all is written
    bool writing[2] = {false, false}; // the thread writes a piece outside the lock
    int wake[2] = {-1, -1};           // a pipe that wakes the thread from poll()

    void Run();
    void Wake() {
        const char c = 0;
        if (::write(wake[1], &c, 1) < 0) {
            // Full: the thread is woken already.
        }
    }
};

// Takes what is queued for each descriptor that has room, a piece at a time
// (no more than a pipe takes at once without blocking), and waits with
// poll() meanwhile; a descriptor that fails is left.
void OutputWriter::Shared::Run() {
    for (;;) {
        pollfd polls[3] = {{wake[0], POLLIN, 0}, {-1, POLLOUT, 0}, {-1, POLLOUT, 0}};
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (int i = 0; i < 2; ++i)
                if (!queued[i].empty()) polls[1 + i].fd = fds[i];
            if (closing && queued[0].empty() && queued[1].empty()) {
                ::close(wake[0]);
                ::close(wake[1]);
                return;
            }
        }
        if (::poll(polls, 3, -1) < 0 && errno != EINTR) return;
        if (polls[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (!(polls[1 + i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            std::string piece;
            {
                std::lock_guard<std::mutex> lock(mutex);
                piece = queued[i].substr(0, kPiece);
                writing[i] = true;
            }
            const ssize_t n = ::write(fds[i], piece.data(), piece.size());
            std::lock_guard<std::mutex> lock(mutex);
            writing[i] = false;
            if (n > 0) {
                queued[i].erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                failed[i] = true;  // closed (`| head`) or gone: nothing more to show there
                queued[i].clear();
            }
            changed.notify_all();
        }
    }
}

OutputWriter::OutputWriter(int out, int err)
    : shared_(std::make_shared<Shared>()),
      outBuffer_(shared_, 0),
      errBuffer_(shared_, 1),
      out_(&outBuffer_),
      err_(&errBuffer_) {
    shared_->fds[0] = out;
    shared_->fds[1] = err;
    if (::pipe2(shared_->wake, O_CLOEXEC | O_NONBLOCK) != 0) shared_->failed[0] = shared_->failed[1] = true;
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

OutputWriter::~OutputWriter() {
    out_.flush();
    err_.flush();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->Wake();
}

std::size_t OutputWriter::Backlog() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->queued[0].size();
}

bool OutputWriter::Drain(std::chrono::milliseconds limit) {
    out_.flush();
    err_.flush();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, limit,
                                     [&] { return shared_->queued[0].empty() && shared_->queued[1].empty(); });
}

OutputWriter::Buffer::int_type OutputWriter::Buffer::overflow(int_type c) {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize OutputWriter::Buffer::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
}

// While the descriptor keeps up (nothing waits for it, and poll() says it
// has room), what was written goes out at once from here: a record said on
// standard error is out before anything else happens, even should the
// station be killed right after. Otherwise it joins the queue.
int OutputWriter::Buffer::sync() {
    if (pending_.empty()) return 0;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->failed[which_]) {
        pending_.clear();
        return 0;
    }
    // Only this thread adds to the queue: while it is empty and the writer
    // thread not in a write, the descriptor is this thread's alone.
    if (shared_->queued[which_].empty() && !shared_->writing[which_] && pending_.size() <= kPiece) {
        lock.unlock();
        pollfd room{shared_->fds[which_], POLLOUT, 0};
        if (::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT)) {
            const ssize_t n = ::write(shared_->fds[which_], pending_.data(), pending_.size());
            if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
        }
        if (pending_.empty()) return 0;
        lock.lock();
    }
    shared_->queued[which_] += pending_;
    pending_.clear();
    lock.unlock();
    shared_->Wake();
    return 0;
}

}  // namespace station
