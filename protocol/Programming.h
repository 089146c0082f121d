#pragma once
#include "image/Image.h"
#include "protocol/LineSession.h"
#include "protocol/StatusTexts.h"
#include "toolkit/Controls.h"

namespace protocol {

/// Programming: announces the image with the program request, then streams
/// it in blocks of up to 256 bytes, each acknowledged, resending a block as
/// often as the reader asks within the block's 20 s window. Ends in blue
/// "OK", or red "ERROR", "TimeOut" or "Check reader connection or download
/// file".
void Program(LineSession& line, toolkit::TGauge& gauge, const image::TImage& image);

}  // namespace protocol
