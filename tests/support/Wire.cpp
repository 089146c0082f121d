/*
 * Assembles the byte stream a download is expected to write, from the protocol's own frames with
 * the one-byte commands between them, and recognises the error text of a vanished line.
 */
#include "tests/support/Wire.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "image/Image.h"
#include "protocol/Frames.h"
#include "serial/Comm.h"

namespace testsupport {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
void Append(Bytes& wire, const std::array<std::uint8_t, N>& frame) {
    wire.insert(wire.end(), frame.begin(), frame.end());
}

}  // namespace

Bytes CleanDownloadWire(const Bytes& image) {
    Bytes wire{'m'};
    Append(wire, protocol::kBootLoaderRequest);
    wire.push_back('m');
    Append(wire, protocol::kEraseRequest);
    Append(wire, protocol::kBlankCheckRequest);
    const image::SizeBytes size = image::SizeBytesOf(static_cast<std::int32_t>(image.size()));
    Append(wire, protocol::ProgramRequest(size.hi, size.lo));
    // The reader's block, spelled out here so that a wrong constant shows.
    constexpr std::size_t kBlock = 256;
    // A 600-byte image gives lengths 256, 256 and 88 at offsets 0, 256 and 512; an empty one adds
    // no block.
    for (std::size_t offset = 0; offset < image.size(); offset += kBlock) {
        const auto block = protocol::MakeBlock(image, offset, std::min(kBlock, image.size() - offset));
        Append(wire, block.header);
        wire.insert(wire.end(), block.data.begin(), block.data.end());
        wire.push_back(block.check);
    }
    wire.push_back('L');
    wire.push_back('m');
    Append(wire, protocol::kAppModeRequest);
    return wire;
}

// The text must equal one of the two messages exactly; an added prefix or full stop makes this
// false.
bool IsVanishedLineError(const std::string& boxText) {
    return boxText == serial::ECommError(serial::kErrRead, EIO).Message() ||
           boxText == serial::ECommError(serial::kErrWrite, EIO).Message();
}

}  // namespace testsupport
