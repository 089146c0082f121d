#pragma once
// The station's own output (standard output and standard error), written by
// one thread of its own so that nothing of the station ever waits on it: a
// terminal stopped with Ctrl-S, or a pager that stops reading, holds up
// only this thread, while the supervisor goes on reading its ports' events
// and taking signals. What is written waits in memory until the descriptor
// takes it; the station bounds what it puts there (StationTable counts the
// lines it leaves out). The descriptors stay as the shell gave them
// (blocking): the thread waits for room with poll().
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace station {

class OutputWriter {
public:
    /// Starts the thread that writes to `out` and `err` (not owned).
    OutputWriter(int out = 1, int err = 2);
    /// Leaves what is not written yet to the thread, which ends with the
    /// process if the descriptor never takes it.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    /// Streams into the two queues; each flush hands what was written to the
    /// thread.
    std::ostream& Out() { return out_; }
    std::ostream& Err() { return err_; }

    /// Bytes handed over and not yet taken by standard output.
    std::size_t Backlog() const;
    /// Waits until both queues are written, at most `limit`; false when
    /// some of it is still waiting.
    bool Drain(std::chrono::milliseconds limit);

private:
    struct Shared;
    class Buffer : public std::streambuf {
    public:
        Buffer(std::shared_ptr<Shared> shared, int which) : shared_(std::move(shared)), which_(which) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        std::shared_ptr<Shared> shared_;
        int which_;
        std::string pending_;
    };

    std::shared_ptr<Shared> shared_;
    Buffer outBuffer_, errBuffer_;
    std::ostream out_, err_;
};

}  // namespace station
