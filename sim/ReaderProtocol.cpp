#include "sim/ReaderProtocol.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {
namespace {

constexpr std::uint8_t kFrameStart = 0x09;
constexpr std::uint8_t kBlockStart = 0x06;
constexpr std::size_t kFrameHeader = 3;  // 09 00 L
// The boot loader knows payloads of 2, 4 and 5 bytes; it takes a little more
// as an unknown command, and resynchronises on anything longer rather than
// swallowing the requests that follow a stray 0x09.
constexpr std::uint8_t kMaxPayload = 16;
constexpr std::size_t kFullBlock = 256;

struct KnownFrame {
    Request request;
    std::uint8_t length;
    std::array<std::uint8_t, 4> fixed;  // leading payload bytes that name the request
    std::size_t fixedCount;
};

// The program request carries the two size bytes after "PRG".
constexpr std::array<KnownFrame, 7> kKnownFrames{{
    {Request::BootLoader, 2, {'B', 'L'}, 2},
    {Request::Erase, 2, {'E', 'S'}, 2},
    {Request::BlankCheck, 2, {'B', 'C'}, 2},
    {Request::Checksum, 2, {'C', 'S'}, 2},
    {Request::Revision, 4, {'R', 'E', 0x00, 'P'}, 4},
    {Request::AppMode, 2, {'R', 'S'}, 2},
    {Request::Program, 5, {'P', 'R', 'G'}, 3},
}};

constexpr std::array<const char*, kRequestCount> kNames{
    "probe",    "boot-loader", "erase", "blank-check", "checksum", "revision",
    "app-mode", "program",     "block", "nine",        "leave",    "unknown"};

std::uint8_t Xor(std::vector<std::uint8_t>::const_iterator first,
                 std::vector<std::uint8_t>::const_iterator last) {
    std::uint8_t check = 0;
    for (; first != last; ++first) check ^= *first;
    return check;
}

// The request named by a frame's first payload bytes (all of them with
// complete = true), or Unknown.
Request Classify(const std::vector<std::uint8_t>& frame, bool complete) {
    const std::uint8_t length = frame[2];
    for (const KnownFrame& known : kKnownFrames) {
        if (known.length != length) continue;
        const std::size_t compare = complete ? known.fixedCount : 2;
        if (std::equal(known.fixed.begin(), known.fixed.begin() + static_cast<long>(compare),
                       frame.begin() + kFrameHeader)) {
            return known.request;
        }
    }
    return Request::Unknown;
}

Request OneByteCommand(std::uint8_t byte) {
    switch (byte) {
        case 'm':
            return Request::Probe;
        case '9':
            return Request::Nine;
        case 'L':
            return Request::Leave;
        default:
            return Request::Unknown;
    }
}

std::size_t BlockDataSize(std::uint8_t count) {
    return count == 0 ? kFullBlock : count;
}

bool IsWholeRequestFrame(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > kFrameHeader && bytes[0] == kFrameStart &&
           bytes.size() == kFrameHeader + bytes[2] + 1;
}

}  // namespace

const char* RequestName(Request request) {
    const auto index = static_cast<std::size_t>(request);
    return index < kNames.size() ? kNames[index] : "unknown";
}

std::optional<Request> RequestFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) return static_cast<Request>(i);
    }
    return std::nullopt;
}

ReaderProtocol::ReaderProtocol(const Options& options)
    : revision_(options.revision), nineAnswer_(options.nineAnswer) {
    if (!options.startBlank) {
        // An older firmware that is still in the reader: 256 bytes 00 .. FF.
        memory_.resize(kFullBlock);
        for (std::size_t i = 0; i < memory_.size(); ++i) memory_[i] = static_cast<std::uint8_t>(i);
    }
}

std::vector<Frame> ReaderProtocol::Feed(std::uint8_t byte) {
    std::vector<Frame> out;
    Consume(byte, out);
    return out;
}

void ReaderProtocol::Consume(std::uint8_t byte, std::vector<Frame>& out) {
    if (partial_.empty()) {
        if (byte == 0x00) {
            out.push_back(Frame{Request::Unknown, {byte}, true, true});
            return;
        }
        if (blockMode_ && byte == kBlockStart) {
            partial_.push_back(byte);
            return;
        }
        // The size bytes of the program request are only the low 16 bits of
        // the image size, so the end of a transfer is told by the next
        // command: anything but a block start leaves block mode.
        blockMode_ = false;
        if (byte == kFrameStart) {
            partial_.push_back(byte);
            return;
        }
        out.push_back(Frame{OneByteCommand(byte), {byte}, true, false});
        return;
    }

    if (partial_[0] == kBlockStart) {
        partial_.push_back(byte);
        if (partial_.size() >= 2 && partial_.size() == 3 + BlockDataSize(partial_[1])) {
            Frame frame{Request::Block, std::move(partial_), false, false};
            partial_.clear();
            frame.checkOk =
                Xor(frame.bytes.begin() + 2, frame.bytes.end() - 1) == frame.bytes.back();
            out.push_back(std::move(frame));
        }
        return;
    }

    const std::size_t offset = partial_.size();
    if ((offset == 1 && byte != 0x00) || (offset == 2 && (byte == 0 || byte > kMaxPayload))) {
        Resync(byte, out);
        return;
    }
    partial_.push_back(byte);
    if (IsWholeRequestFrame(partial_)) CompleteRequestFrame(out);
}

void ReaderProtocol::Resync(std::uint8_t byte, std::vector<Frame>& out) {
    // The bytes so far cannot start a frame: they are garbage, and the byte
    // that gave it away is looked at afresh (it may start the next request).
    out.push_back(Frame{Request::Unknown, std::move(partial_), false, false});
    partial_.clear();
    Consume(byte, out);
}

void ReaderProtocol::CompleteRequestFrame(std::vector<Frame>& out) {
    Frame frame{Classify(partial_, true), std::move(partial_), false, false};
    partial_.clear();
    frame.checkOk = Xor(frame.bytes.begin(), frame.bytes.end() - 1) == frame.bytes.back();
    // The reader takes blocks from the moment it has accepted the request,
    // before its "^" has even left.
    if (frame.request == Request::Program && frame.checkOk) blockMode_ = true;
    out.push_back(std::move(frame));
}

ReaderProtocol::Partial ReaderProtocol::Pending() const {
    Partial partial;
    partial.size = partial_.size();
    if (partial_.empty()) return partial;
    if (partial_[0] == kBlockStart) {
        partial.request = Request::Block;
        if (partial_.size() >= 2) partial.expected = 3 + BlockDataSize(partial_[1]);
        return partial;
    }
    if (partial_.size() >= kFrameHeader) partial.expected = kFrameHeader + partial_[2] + 1;
    if (partial_.size() >= kFrameHeader + 2) partial.request = Classify(partial_, false);
    return partial;
}

std::string ReaderProtocol::Answer(const Frame& frame, bool refuseBlock, bool storeWrong) {
    if (frame.stray) return "";
    switch (frame.request) {
        case Request::Probe:
            return "^";
        case Request::Nine:
            return nineAnswer_;
        case Request::Leave:
            return "";
        case Request::Unknown:
            // A well-formed frame with a command it does not know is refused;
            // line noise gets no answer at all.
            return IsWholeRequestFrame(frame.bytes) ? "!" : "";
        case Request::Block: {
            if (refuseBlock || !frame.checkOk) return "+";
            const auto first = frame.bytes.begin() + 2;
            const auto last = frame.bytes.end() - 1;
            const auto count = static_cast<std::size_t>(last - first);
            if (memory_.size() < writeAddress_ + count) memory_.resize(writeAddress_ + count);
            std::copy(first, last, memory_.begin() + static_cast<long>(writeAddress_));
            if (storeWrong && count > 0) memory_[writeAddress_] = static_cast<std::uint8_t>(~memory_[writeAddress_]);
            writeAddress_ += count;
            ++blockIndex_;
            return "^";
        }
        default:
            return AnswerRequestFrame(frame);
    }
}

std::string ReaderProtocol::AnswerRequestFrame(const Frame& frame) {
    // A corrupted request frame is refused and does nothing, whatever it asked.
    if (!frame.checkOk) return "!";
    switch (frame.request) {
        case Request::BootLoader:
            return ":";
        case Request::Erase:
            memory_.clear();
            writeAddress_ = 0;
            return "^";
        case Request::BlankCheck:
            return memory_.empty() ? "^" : "!";
        case Request::Checksum:
            return ChecksumText(memory_);
        case Request::Revision:
            return revision_;
        case Request::AppMode:
            return "";
        case Request::Program:
            // Programming starts over at address 0 but erases nothing: after
            // an erase the image lands as sent, without one the tail of an
            // older, longer image stays behind it (and the blank check and
            // the checksum show it).
            writeAddress_ = 0;
            blockIndex_ = 0;
            return "^";
        default:
            return "!";
    }
}

std::vector<std::uint8_t> ReaderProtocol::Programmed() const {
    const auto end = memory_.begin() + static_cast<long>(std::min(writeAddress_, memory_.size()));
    return {memory_.begin(), end};
}

void ReaderProtocol::DropLine() {
    partial_.clear();
    blockMode_ = false;
}

std::string ReaderProtocol::ChecksumText(const std::vector<std::uint8_t>& bytes) {
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) sum = (sum + byte) & 0xFFFFu;
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04X", sum);
    return text.data();
}

}  // namespace sim
