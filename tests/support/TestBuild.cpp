/*
 * Fills in a launch that inherits no environment, so the program's home, temporary files, command
 * lookup and timers depend on the four variables set here.
 */
#include "tests/support/TestBuild.h"

#include <utility>

namespace testsupport {

Launch TestBuildLaunch(std::string program, const std::string& home, int timerScale) {
    Launch launch;
    launch.program = std::move(program);
    launch.inheritEnvironment = false;
    launch.env = {{"HOME", home},
                  {"TMPDIR", home},
                  {"PATH", "/usr/bin:/bin"},
                  {"RAVEZO1R_TIMER_SCALE", std::to_string(timerScale)}};
    return launch;
}

}  // namespace testsupport
