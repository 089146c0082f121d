#pragma once
#include <cstdint>
#include <functional>

#include "image/Image.h"
#include "protocol/LineSession.h"
#include "protocol/StatusTexts.h"
#include "toolkit/Controls.h"

namespace protocol {

/// How one block ended: taken with "^" or not (its time-out, a flood),
/// after how many requests to send it again, and how far the transfer has
/// come with it.
struct BlockEnd {
    int number = 0;  // from 1
    int resends = 0;
    bool accepted = false;
    std::int32_t bytes = 0;  // image bytes the reader has taken, this block's included when accepted
    std::int32_t total = 0;  // the image's size
    int percent = 0;         // what the gauge shows now
    int blocks = 0;          // the image's blocks
    /// Not taken: the reader answered it "!" alone (refused), or more than
    /// one byte (a flood); otherwise its time ran out.
    bool refused = false;
    bool flooded = false;
};
using BlockCallback = std::function<void(const BlockEnd&)>;

/// Programming: announces the image with the program request, then streams
/// it in blocks of up to 256 bytes, each acknowledged, resending a block as
/// often as the reader asks within the block's 20 s window. Ends in blue
/// "OK", or red "ERROR", "TimeOut" or "Check reader connection or download
/// file". `onBlock`, when given, hears the end of every block.
void Program(LineSession& line, toolkit::TGauge& gauge, const image::TImage& image,
             const BlockCallback& onBlock = {});

}  // namespace protocol
