#pragma once
#include "image/Image.h"
#include "protocol/Operations.h"
#include "toolkit/Controls.h"

namespace protocol {

inline constexpr const char* kProgrammingText = "Firmware downloading...";

/// Programming: announces the image with the program request, then streams
/// it in blocks of up to 256 bytes, each acknowledged, resending a block as
/// often as the reader asks within the block's 20 s window. Ends in blue
/// "OK", or red "ERROR", "TimeOut" or "Check reader connection or download
/// file".
void Program(OperationScope scope, toolkit::TGauge& gauge, const image::TImage& image);

}  // namespace protocol
