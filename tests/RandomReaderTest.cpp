// Readers that fail at random: a seeded fault for any step or block (silence,
// "!", "+", noise, a late or doubled answer, an unplug), hundreds of seeds,
// with every timer scaled down. Whatever happens, the tool must end in one of
// its defined end states within the limits, and say "Download Complete" only
// when the reader holds the image.
#include <random>
#include <sstream>

#include "protocol/Timeouts.h"
#include "tests/FaultFixture.h"
#include "toolkit/Timer.h"

namespace {

using namespace std::chrono_literals;
using sim::Request;
using Bytes = std::vector<std::uint8_t>;
using Micros = std::chrono::microseconds;
using Millis = std::chrono::milliseconds;

constexpr int kDivisor = 40;
constexpr int kSeedsPerShard = 75;
constexpr int kShards = 4;

// The limits of the steps, as the scaled timers really wait them.
Millis ProbeLimit() { return toolkit::ScaledInterval(protocol::kProbeTimeout); }
Millis BootLoaderLimit() { return toolkit::ScaledInterval(protocol::kBootLoaderTimeout); }
Millis StepLimit() { return toolkit::ScaledInterval(protocol::kEraseTimeout); }  // erase, blank check
Millis BlockLimit() { return toolkit::ScaledInterval(protocol::kProgramTimeout); }  // program request, each block
Millis Pause() { return toolkit::ScaledInterval(protocol::kBootLoaderPause); }      // after ":", after "L" "m"
static_assert(protocol::kEraseTimeout == protocol::kBlankCheckTimeout);
static_assert(protocol::kBootLoaderPause == protocol::kCompletionPause);

// An answer `percent` of the limit late, but kept a loaded machine's slack
// away from the limit: either side of it is then clear.
Micros LateBy(Millis limit, int percent) {
    const Micros delay = Micros(limit) * percent / 100;
    if (delay >= limit + testsupport::kSlack || delay + testsupport::kSlack <= limit) return delay;
    return delay < limit ? testsupport::InTime(limit) : testsupport::TooLate(limit);
}

enum class EndState { Complete, FailureA, FailureB, FailureBAfterBox, Undefined };

const char* NameOf(EndState state) {
    switch (state) {
        case EndState::Complete: return "Download Complete";
        case EndState::FailureA: return "failure A";
        case EndState::FailureB: return "failure B";
        case EndState::FailureBAfterBox: return "failure B after an error box";
        default: return "no defined end state";
    }
}

// One seed's reader: the faults and what they allow.
struct RandomReader {
    std::vector<std::pair<std::string, std::function<void(sim::ReaderSim&)>>> faults;
    bool benign = true;    // only finite "+": the download must go through
    bool unplugs = false;  // an error box may come
    std::string Describe() const {
        std::string text;
        for (const auto& fault : faults) text += fault.first + "; ";
        return text.empty() ? "no fault" : text;
    }
};

class Dice {
public:
    explicit Dice(std::uint32_t seed) : rng_(seed) {}
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

private:
    std::mt19937 rng_;
};

// A fault for a step whose wait has `limit` and whose frame has `length` bytes.
std::pair<std::string, sim::Behaviour> PickFault(Dice& dice, Millis limit, int length, bool block,
                                                 RandomReader& reader) {
    static const char* const kNoise[] = {"x", "\xFF", "x^", "^^", "~~~"};
    switch (dice.Between(0, block ? 7 : 5)) {
        case 0:
            reader.benign = false;
            return {"silence", testsupport::Silence()};
        case 1:
            reader.benign = false;
            return {"\"!\"", testsupport::Answer("!")};
        case 2: {
            reader.benign = false;
            const char* noise = kNoise[dice.Between(0, 4)];
            return {std::string("noise ") + noise, testsupport::Answer(noise)};
        }
        case 3: {
            reader.benign = false;
            const int percent = dice.Between(10, 150);
            const Micros delay = LateBy(limit, percent);
            return {"late by " + std::to_string(percent) + " % (" + std::to_string(delay.count() / 1000) + " ms)",
                    testsupport::Late(delay)};
        }
        case 4: {
            reader.benign = false;
            const int gapPercent = dice.Between(0, 50);
            return {"answered twice, " + std::to_string(gapPercent) + " % apart",
                    testsupport::AnswerTwice("^", Micros(limit) * gapPercent / 100)};
        }
        case 5: {
            reader.benign = false;
            reader.unplugs = true;
            const int after = dice.Between(0, length);
            return {"unplugged after " + std::to_string(after) + " bytes", testsupport::HangUpAfter(after)};
        }
        case 6: {
            const int times = dice.Between(1, 3);
            return {"\"+\" " + std::to_string(times) + " times", testsupport::PlusTimes(times)};
        }
        default:
            reader.benign = false;
            return {"\"+\" for ever", testsupport::PlusForever()};
    }
}

RandomReader MakeReader(Dice& dice, std::size_t blocks, std::size_t finalSize) {
    RandomReader reader;
    struct Step {
        const char* name;
        Request request;
        Millis limit;
        int length;
    };
    const Step steps[] = {{"probe", Request::Probe, ProbeLimit(), 1},
                          {"boot loader", Request::BootLoader, BootLoaderLimit(), 7},
                          {"erase", Request::Erase, StepLimit(), 7},
                          {"blank check", Request::BlankCheck, StepLimit(), 7},
                          {"program request", Request::Program, BlockLimit(), 10}};
    for (const Step& step : steps) {
        if (!dice.Chance(0.08)) continue;
        auto [name, behaviour] = PickFault(dice, step.limit, step.length, false, reader);
        reader.faults.push_back({std::string(step.name) + ": " + name,
                                 [request = step.request, behaviour](sim::ReaderSim& sim) { sim.Set(request, behaviour); }});
    }
    for (std::size_t n = 0; n < blocks; ++n) {
        if (!dice.Chance(0.06)) continue;
        const int length = 3 + static_cast<int>(n + 1 == blocks ? finalSize : 256);
        auto [name, behaviour] = PickFault(dice, BlockLimit(), length, true, reader);
        reader.faults.push_back({"block " + std::to_string(n) + ": " + name,
                                 [n, behaviour](sim::ReaderSim& sim) { sim.SetBlock(static_cast<int>(n), behaviour); }});
    }
    return reader;
}

class RandomReaderTest : public FaultFixture, public ::testing::WithParamInterface<int> {
protected:
    // A new reader and a new window for every seed: nothing carries over.
    void Fresh() {
        form.reset();
        reader = std::make_unique<sim::ReaderSim>();
        reader->Link(PortPath());
        dialogs = &testsupport::FreshDialogs();
        form = std::make_unique<TForm1>();
    }

    EndState Observe() const {
        const std::string& text = form->Panel3.Caption();
        const toolkit::TColor color = form->Panel3.FontColor();
        const std::size_t boxes = dialogs->Boxes().size();
        if (form->Comm1.Enabled() || form->Timer1.Enabled() || form->Timer2.Enabled() || form->Line.OpDone != 0)
            return EndState::Undefined;
        if (text == sequence::kComplete)
            return color == toolkit::clBlue && boxes == 0 && form->Timer3.Enabled() &&
                           form->Gauge1.PercentDone() == 100
                       ? EndState::Complete
                       : EndState::Undefined;
        const bool idle = color == toolkit::clRed && !form->Timer3.Enabled() && form->Button1.Enabled() &&
                          form->BitBtn1.Enabled() && form->ComboBox1.Enabled() && form->SpeedButton1.Enabled() &&
                          !form->Animate1.Visible();
        if (!idle) return EndState::Undefined;
        if (text == sequence::kFailA) return boxes == 0 ? EndState::FailureA : EndState::Undefined;
        if (text != sequence::kFailB) return EndState::Undefined;
        if (boxes == 0) return EndState::FailureB;
        const std::string& box = dialogs->Boxes()[0].text;
        return boxes == 1 && testsupport::IsVanishedLineError(box)
                   ? EndState::FailureBAfterBox
                   : EndState::Undefined;
    }
};

TEST_P(RandomReaderTest, EveryRunEndsInADefinedStateWithinItsLimits) {
    testsupport::ScaledTimers scale(kDivisor);
    int completed = 0;
    for (int i = 0; i < kSeedsPerShard; ++i) {
        const auto seed = static_cast<std::uint32_t>(GetParam() * kSeedsPerShard + i + 1);
        Dice dice(seed);
        const std::size_t size = static_cast<std::size_t>(dice.Between(1, 1600));
        const std::size_t blocks = (size + 255) / 256;
        const Bytes image = testsupport::Pattern(size, seed);
        const RandomReader faults = MakeReader(dice, blocks, size - (blocks - 1) * 256);
        std::ostringstream trace;
        trace << "seed " << seed << ", " << size << " bytes, " << faults.Describe();
        SCOPED_TRACE(trace.str());

        Fresh();
        Load(image);
        for (const auto& fault : faults.faults) fault.second(*reader);
        const auto start = std::chrono::steady_clock::now();
        AutoRun();
        const double seconds = testsupport::SecondsSince(start);

        // Every wait of the run at its longest: three probes, ":" and its
        // pause, erase, blank check, the program request and each block, the
        // completion pause; plus slack for the machine.
        const Millis longest = protocol::kProbeTries * ProbeLimit() + BootLoaderLimit() + Pause() + 2 * StepLimit() +
                               BlockLimit() * static_cast<long>(blocks + 1) + Pause();
        EXPECT_LE(seconds, std::chrono::duration<double>(longest).count() * 1.1 + 1.0);
        const EndState state = Observe();
        ASSERT_NE(state, EndState::Undefined)
            << "\"" << form->Panel3.Caption() << "\", " << dialogs->Boxes().size() << " boxes";
        if (state == EndState::Complete) {
            ++completed;
            ASSERT_TRUE(reader->Memory() == image) << "\"Download Complete\" without the image in the reader";
        }
        if (faults.benign) {
            EXPECT_EQ(state, EndState::Complete) << NameOf(state);
        }
        if (state == EndState::FailureBAfterBox) {
            EXPECT_TRUE(faults.unplugs) << "an error box without an unplug";
        }
    }
    // The dice are not so unkind that nothing gets through.
    EXPECT_GT(completed, kSeedsPerShard / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomReaderTest, ::testing::Range(0, kShards));

}  // namespace
