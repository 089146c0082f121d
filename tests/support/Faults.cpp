/*
 * Builds the simulated reader's misbehaviours. Each function starts from a default sim::Behaviour
 * and sets only what its fault needs; the rest keeps the simulator's defaults.
 */
#include "tests/support/Faults.h"

namespace testsupport {

sim::Behaviour Answer(std::string text, std::chrono::microseconds delay) {
    sim::Behaviour b;
    b.reply = std::move(text);
    b.delay = delay;
    return b;
}

sim::Behaviour Silence() {
    sim::Behaviour b;
    b.silent = true;
    return b;
}

// Unlike Answer, this leaves reply alone, so only the timing changes.
sim::Behaviour Late(std::chrono::microseconds delay) {
    sim::Behaviour b;
    b.delay = delay;
    return b;
}

sim::Behaviour HangUpAfter(int bytes) {
    sim::Behaviour b;
    b.hangUpAfter = bytes;
    return b;
}

sim::Behaviour PlusTimes(int count) {
    sim::Behaviour b;
    b.plusCount = count;
    return b;
}

sim::Behaviour PlusForever() {
    sim::Behaviour b;
    b.plusForever = true;
    return b;
}

// reply stays untouched: extra is a second message, not a replacement.
sim::Behaviour AnswerTwice(std::string extra, std::chrono::microseconds gap) {
    sim::Behaviour b;
    b.followUp = std::move(extra);
    b.followUpDelay = gap;
    return b;
}

}  // namespace testsupport
