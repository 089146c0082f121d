#pragma once
// The controls an operation touches, a serial port on the simulated reader
// and the receive and time-out handlers wired as the window wires them:
// enough to run any operation without the whole window.
#include <memory>
#include <vector>

#include "image/Image.h"

#include "protocol/Operations.h"
#include "serial/Comm.h"
#include "serial/Link.h"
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

    protocol::OperationScope Scope() { return {comm, link, timer1, status}; }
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
    serial::TLink link;
    toolkit::TTimer timer1;
};

}  // namespace testsupport
