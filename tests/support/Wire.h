#pragma once
// What the tool must put on the line, and what it must say when the line
// goes away under it.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

/// Everything a clean download of `image` writes, in order: probe, boot
/// loader, probe, erase, blank check, program request, the blocks, "L",
/// probe, application mode.
std::vector<std::uint8_t> CleanDownloadWire(const std::vector<std::uint8_t>& image);

/// Whether `boxText` is what the error box says when the reader's line
/// vanished: a read or a write failing with EIO, whichever came first.
bool IsVanishedLineError(const std::string& boxText);

}  // namespace testsupport
