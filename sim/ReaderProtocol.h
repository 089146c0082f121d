#pragma once
// The reader's boot loader as bytes in, requests and answers out: framing,
// block mode and program memory, with no I/O and no clock, so that every
// byte of it can be tested on its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ReaderSim.h"

namespace sim {

inline constexpr std::size_t kRequestCount = static_cast<std::size_t>(Request::Unknown) + 1;

/// The request whose RequestName() is name.
std::optional<Request> RequestFromName(std::string_view name);

/// One unit of input as the boot loader delimits it.
struct Frame {
    Request request = Request::Unknown;
    std::vector<std::uint8_t> bytes;
    /// Request frames: the check byte is the XOR of the bytes before it.
    /// Blocks: the check byte is the XOR of the data bytes.
    bool checkOk = false;
    /// A lone 0x00 between frames (the tool's trailing zero): no request at all.
    bool stray = false;
};

class ReaderProtocol {
public:
    /// Uses options' revision, nine answer and startBlank.
    explicit ReaderProtocol(const Options& options);

    /// Takes one received byte and returns the frames it completes, in order.
    /// Every byte ends up in exactly one returned frame, so the frames of all
    /// calls, followed by Pending(), hold the whole input.
    std::vector<Frame> Feed(std::uint8_t byte);

    /// The frame being received: its size so far and its kind once its
    /// leading bytes tell it (a block at once, a request frame after its
    /// first two payload bytes).
    struct Partial {
        std::optional<Request> request;
        std::size_t size = 0;
        std::size_t expected = 0;  // its whole length once the header tells it, else 0
    };
    Partial Pending() const;
    bool InBlockMode() const { return blockMode_; }
    /// Number of the next block, counted from 0 since the last accepted
    /// program request (a refused block keeps its number).
    int BlockIndex() const { return blockIndex_; }

    /// Applies a completed frame to the reader and returns its normal answer.
    /// refuseBlock makes a block answer "+" and not be taken, as if its check
    /// byte were wrong.
    /// storeWrong keeps a block with its first byte inverted while it is
    /// answered "^": a reader whose memory goes bad unseen by the block protocol.
    std::string Answer(const Frame& frame, bool refuseBlock = false, bool storeWrong = false);

    const std::vector<std::uint8_t>& Memory() const { return memory_; }
    /// What the blocks since the last program request (or erase) wrote:
    /// memory from address 0 through the last byte written.
    std::vector<std::uint8_t> Programmed() const;
    /// Drops a frame in progress and leaves block mode, keeping memory: what
    /// a reader is left with when its line went away.
    void DropLine();

    /// Four upper-case hexadecimal digits of the 16-bit sum of bytes.
    static std::string ChecksumText(const std::vector<std::uint8_t>& bytes);

private:
    void Consume(std::uint8_t byte, std::vector<Frame>& out);
    void Resync(std::uint8_t byte, std::vector<Frame>& out);
    void CompleteRequestFrame(std::vector<Frame>& out);
    std::string AnswerRequestFrame(const Frame& frame);

    std::string revision_;
    std::string nineAnswer_;
    std::vector<std::uint8_t> partial_;
    bool blockMode_ = false;
    int blockIndex_ = 0;
    std::size_t writeAddress_ = 0;
    std::vector<std::uint8_t> memory_;
};

}  // namespace sim
