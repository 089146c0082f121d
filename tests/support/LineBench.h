#pragma once
// The controls an operation touches, a serial port on the simulated reader
// and the receive and time-out handlers wired as the window wires them:
// enough to run any operation without the whole window.
#include <memory>
#include <vector>

#include "image/Image.h"

#include "protocol/LineSession.h"
#include "protocol/Operations.h"
#include "serial/Comm.h"
#include "sim/ReaderSim.h"
#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Timer.h"

namespace testsupport {

/// The image state "Load File" leaves behind for these bytes.
image::TImage ImageOf(const std::vector<std::uint8_t>& bytes);

class LineBench {
public:
    explicit LineBench(sim::Options options = {});
    ~LineBench();

    /// Clears the reader's records so that a test sees only its own bytes.
    void ClearWire() { reader.ClearRecords(); }

    toolkit::TApplication& app;  // first: the controls need it
    sim::ReaderSim reader;
    toolkit::TForm window{"Bench"};
    toolkit::TPanel status{"Panel3", &window};
    toolkit::TEdit checksum{"Edit4", &window};
    toolkit::TButton appMode{"Button2", &window};
    toolkit::TGauge gauge{"Gauge1", &window};
    serial::TComm comm;
    toolkit::TTimer timer1;
    toolkit::TTimer timer2;
    protocol::LineSession line{comm, timer1, timer2, status};
};

}  // namespace testsupport
