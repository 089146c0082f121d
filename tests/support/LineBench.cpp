#include "tests/support/LineBench.h"

#include "tests/support/TestSupport.h"

namespace testsupport {

LineBench::LineBench(sim::Options options) : app(App()), reader(options) {
    comm.SetDeviceName(reader.SlavePath());
    comm.SetFlowControl(serial::fcNone);
    comm.OnRxChar = [this](serial::TComm& sender, int count) { serial::Comm1RxChar(sender, link, count); };
    timer1.OnTimer = [this] { serial::Timer1Timer(link, status); };
    appMode.SetEnabled(false);
    comm.Open();
}

LineBench::~LineBench() { comm.Close(); }

}  // namespace testsupport
