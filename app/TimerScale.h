#pragma once
// The test build of the program (build/test-bin/ravezo1r, never installed)
// takes the timer scale (toolkit::SetTimerScale) from its environment, so
// that the suites that start the real program run its pauses and time-outs
// as fast as the in-process suites run theirs. The program built for use
// has no such knob: without RAVEZO1R_TEST_BUILD this does nothing, and the
// variable's name is not even in it.
#include <cstdlib>

#include "toolkit/Timer.h"

namespace app {

inline void TakeTestTimerScale() {
#ifdef RAVEZO1R_TEST_BUILD
    // A station's ports are this program again and inherit the variable.
    if (const char* scale = std::getenv("RAVEZO1R_TIMER_SCALE")) toolkit::SetTimerScale(std::atoi(scale));
#endif
}

}  // namespace app
