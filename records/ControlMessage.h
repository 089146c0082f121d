#pragma once
// What the station supervisor tells a port's process, one word a line on a
// pipe of its own: "hold" (no new unit after this one), "resume", "finish"
// (end after the unit in flight, or at once between units).
#include <optional>
#include <string_view>

namespace records {

enum class ControlMessage { Hold, Resume, Finish };

const char* WireName(ControlMessage message);
std::optional<ControlMessage> ParseControlMessage(std::string_view line);

}  // namespace records
