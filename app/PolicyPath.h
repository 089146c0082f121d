#pragma once
// Where the program reads the station policy. The program for use always
// reads station::policy::kPolicyPath; the test build (RAVEZO1R_TEST_BUILD,
// as app/TimerScale.h) takes another file from its environment, so that a
// suite can give a policy without touching /etc. The variable's name is not
// even in the program for use.
#include <cstdlib>
#include <string>

#include "station/policy/Policy.h"

namespace app {

inline std::string PolicyPath() {
#ifdef RAVEZO1R_TEST_BUILD
    if (const char* path = std::getenv("RAVEZO1R_POLICY")) return path;
#endif
    return station::policy::kPolicyPath;
}

}  // namespace app
