/*
 * Turns raw bytes into a loaded image and joins a serial port to the simulated reader, with
 * received characters and both timers' ticks all feeding the one LineSession.
 */
#include "tests/support/LineBench.h"

#include <algorithm>

#include "tests/core/TestCore.h"

namespace testsupport {

image::TImage ImageOf(const std::vector<std::uint8_t>& bytes) {
    image::TImage image;
    // std::copy checks no bounds: bytes must fit in ImageBuf.
    std::copy(bytes.begin(), bytes.end(), image.ImageBuf.begin());
    image.ImageSize = static_cast<std::int32_t>(bytes.size());
    const image::SizeBytes size = image::SizeBytesOf(image.ImageSize);
    image.SizeHi = size.hi;
    image.SizeLo = size.lo;
    return image;
}

LineBench::LineBench(sim::Options options) : app(App()), reader(options) {
    comm.SetDeviceName(reader.SlavePath());
    comm.SetFlowControl(serial::fcNone);
    comm.OnRxChar = [this](serial::TComm&, int count) { line.Received(count); };
    timer1.OnTimer = [this] { line.TimedOut(); };
    timer2.OnTimer = [this] { line.Paced(); };
    appMode.SetEnabled(false);
    comm.Open();
}

// line is declared last and so destroyed first; closing here comes before that.
LineBench::~LineBench() { comm.Close(); }

}  // namespace testsupport
