// The supervisor's part in a job's order: the limit of passed units, and
// the fixtures locked out after failing units in a row until a technician
// releases them. Both are kept in the order file beside the record file
// (OrderBook), so that Stop, Start and a restart of the station change
// neither.
#include <algorithm>

#include "ravezo1r/Version.h"
#include "records/JsonWriter.h"
#include "records/RunRecord.h"
#include "station/JobHistory.h"
#include "station/Supervisor.h"
#include "station/wire/Codec.h"

namespace station {
namespace {

/// The reasons a lock-out keeps, at most: its tile has room for these.
constexpr std::size_t kLockReasonsKept = 5;

std::string OrderText(const OrderFigures& order) {
    return std::to_string(order.passed) + " of " + std::to_string(order.limit);
}

}  // namespace

// False when the history cannot be read, the order file does not open, or the order is already
// complete. The history is read even without a limit or lock-outs; order_ stays empty then, so the
// other methods test it before they count.
bool Supervisor::OpenOrder(std::string& problem) {
    if (options_.record && options_.jobSha256) {
        const std::optional<Figures> before = ReadJobHistory(*options_.record, *options_.jobSha256, problem);
        if (!before) return false;
        model_->SetHistory(*before);
    }
    if (!options_.record || (!options_.limit && !options_.lockoutAfter)) return true;
    order_ = OrderBook::Open(OrderBook::PathFor(*options_.record), options_.jobSha256.value_or(""), problem);
    if (!order_) return false;
    if (options_.limit && order_->Passed() >= *options_.limit) {
        problem = "the order is complete: " + std::to_string(order_->Passed()) + " of " + std::to_string(*options_.limit) +
                  " units passed (" + order_->Path() + ")";
        return false;
    }
    const std::vector<Fixture>& fixtures = model_->Fixtures();
    for (std::size_t i = 0; i < fixtures.size(); ++i)
        if (const Lockout* lockout = order_->LockoutOf(fixtures[i].Name()))
            model_->LockOut(i, lockout->reasons, lockout->since);
    ShowOrder();
    return true;
}

bool Supervisor::OrderAdmits() const {
    if (!options_.limit || !order_) return true;
    // Units in flight count as if they will pass, so that together they do not overrun the limit:
    // with a limit of 10, 8 passed and 2 in flight, 8 + 2 < 10 is false and a third waits; once
    // one of them fails, 8 + 1 < 10 lets it in.
    const auto inFlight = std::count(admitted_.begin(), admitted_.end(), true);
    return order_->Passed() + inFlight < *options_.limit;
}

void Supervisor::ShowOrder() {
    if (options_.limit && order_) model_->SetOrder(OrderFigures{*options_.limit, order_->Passed()});
}

void Supervisor::GiveGo(std::size_t index) {
    if (admitted_[index] || !OrderAdmits()) return;
    const Fixture& f = model_->Fixtures()[index];
    if (f.lockedOut || f.orderComplete || HoldFor(index)) return;
    // The place is taken before the Go is sent, so the next OrderAdmits counts this unit and a
    // repeated call sends no second Go.
    admitted_[index] = true;
    downloading_[index] = false;
    model_->UnitGiven(index, {});
    ports_[index]->process.Send(wire::Encode(wire::Go{}));
}

// A place under the limit came free (a unit failed, or left before its
// download): the units found meanwhile are let in, the longest waiting first
// for a scan, otherwise in the fixtures' order.
void Supervisor::AdmitWaiting() {
    if (stopping_ || !options_.limit) return;
    // OrderAdmits is asked again for each fixture, since a Go given in this loop takes a place:
    // with one place free, the first fixture that gets a Go ends the loop.
    for (std::size_t i = 0; i < ports_.size() && OrderAdmits(); ++i) {
        const Fixture& f = model_->Fixtures()[i];
        if (f.process != Fixture::Process::Running || f.state != wire::FixtureState::Ready || admitted_[i]) continue;
        if (ledger_) {
            // With serials the unit needs its number before its Go, so GiveSerial is called
            // instead of GiveGo; a fixture that still has one is passed over.
            if (!issued_[i]) GiveSerial(i);
        } else if (options_.unitId != records::UnitIdSource::Scan && !options_.remoteTrigger) {
            GiveGo(i);
        }
    }
}

// Settles a unit that ended: a pass empties the fixture's failure reasons and may complete the
// order, an interrupted unit leaves count and reasons alone, and another result adds a reason and
// may lock the fixture out. Unless the order was just completed, waiting units are then let in.
void Supervisor::OrderUnitEnded(std::size_t index, sequence::Result result, std::optional<sequence::Step> step,
                                const std::string& why) {
    // The place is given back before the pass is added, otherwise the unit would count twice: with
    // 8 passed and 2 in flight, a pass makes 9 + 1, not 9 + 2.
    const bool counted = admitted_[index];
    admitted_[index] = false;
    if (result == sequence::Result::Complete) {
        failures_[index].clear();
        if (order_ && options_.limit && counted) {
            std::string problem;
            if (!order_->AddPassed(problem)) OrderNotSaved(index, problem);
            ShowOrder();
            // orderFinished_ keeps the notice and the Finish to one time. Returning skips
            // AdmitWaiting, as no place is left.
            if (model_->Order() && model_->Order()->Complete() && !orderFinished_) {
                orderFinished_ = true;
                Notify(index, {{Notice::Kind::Process, "ORDER COMPLETE: " + OrderText(*model_->Order()) + " units passed"}});
                UpdateHolds();
                if (!stopping_) Send(wire::Finish{});
                return;
            }
        }
    } else if (result != sequence::Result::Interrupted) {
        std::vector<std::string>& failures = failures_[index];
        failures.push_back(step ? std::string(records::StepName(*step)) + ": " + why : why);
        if (failures.size() > kLockReasonsKept) failures.erase(failures.begin());
        const Fixture& f = model_->Fixtures()[index];
        // The model's count decides, not the size of the list, which stops at 5: a lock-out after
        // 8 failures would never come from it. This method does not raise that count, so it must
        // include this unit before the call.
        if (options_.lockoutAfter && order_ && !f.lockedOut && f.failedInARow >= *options_.lockoutAfter) LockOut(index);
    }
    AdmitWaiting();
}

// `kind` is itself a key, set to true, which tells a lock-out line from a release; a fixture
// without a label gets null, not an empty text.
records::JsonObject Supervisor::LockoutLine(std::size_t index, const char* kind,
                                            std::chrono::system_clock::time_point at) const {
    const Fixture& f = model_->Fixtures()[index];
    records::JsonObject line;
    line.Bool(kind, true).Time("time", at).Text("fixture", f.Name()).Text("port", f.port);
    if (f.label.empty())
        line.Null("label");
    else
        line.Text("label", f.label);
    return line;
}

void Supervisor::LockOut(std::size_t index) {
    const Fixture& f = model_->Fixtures()[index];
    const auto now = std::chrono::system_clock::now();
    Lockout lockout{f.Name(), records::IsoTime(now), failures_[index]};
    std::string problem;
    if (!order_->Lock(lockout, problem)) OrderNotSaved(index, problem);
    // `f` refers into the model, so the count is copied before model_->LockOut can change it.
    const int failures = f.failedInARow;
    model_->LockOut(index, lockout.reasons, lockout.since);
    std::vector<std::string> reasons;
    for (const std::string& reason : lockout.reasons) reasons.push_back(records::JsonText(reason));
    records::JsonObject line = LockoutLine(index, "lockout", now);
    line.Integer("failures", failures).JsonArray("reasons", reasons).Text("tool", kToolVersion).Text("host", HostName());
    line.Merge(records::RunIdentity(job_.empty() ? std::nullopt : std::optional(job_), options_.jobSha256,
                                    options_.operatorName));
    line.Text("record_id", records::NewRecordId());
    WriteLine(index, line.Line());
    Notify(index, {{Notice::Kind::LockedOut,
                    "LOCKED OUT after " + std::to_string(failures) +
                        " failed units in a row: it takes units again once a technician has released it",
                    true}});
    UpdateHolds();
}

// The checks come before any change, so a refusal leaves the order file, the record file and the
// model as they were. OpenOrder and OrderUnitEnded lock a fixture only with order_ open, which is
// why it is used here untested.
CommandAnswer Supervisor::Release(std::size_t index, const std::string& by) {
    if (index >= ports_.size())
        return {false, "unknown-fixture", "the station has no fixture " + std::to_string(index + 1)};
    const Fixture& f = model_->Fixtures()[index];
    if (!f.lockedOut) return {false, "not-locked-out", f.Name() + " is not locked out"};
    if (const auto wrong = IdentityProblem("the technician's name", by)) return {false, "bad-name", *wrong};
    const std::string since = f.lockedSince;
    std::string problem;
    if (!order_->Release(f.Name(), problem)) OrderNotSaved(index, problem);
    records::JsonObject line = LockoutLine(index, "release", std::chrono::system_clock::now());
    line.Text("by", by).Text("locked_since", since).Text("tool", kToolVersion).Text("host", HostName());
    line.Merge(records::RunIdentity(job_.empty() ? std::nullopt : std::optional(job_), options_.jobSha256,
                                    options_.operatorName));
    line.Text("record_id", records::NewRecordId());
    WriteLine(index, line.Line());
    model_->Release(index);
    // The next lock-out then lists only failures that came after this release.
    failures_[index].clear();
    Notify(index, {{Notice::Kind::Cleared, "released by " + by + ": it takes units again"}});
    UpdateHolds();
    if (OnChange) OnChange();
    return {true, {}, f.Name() + " released by " + by};
}

std::optional<std::size_t> Supervisor::FixtureNamed(const std::string& name) const {
    const std::vector<Fixture>& fixtures = model_->Fixtures();
    for (std::size_t i = 0; i < fixtures.size(); ++i)
        if (fixtures[i].Name() == name) return i;
    return std::nullopt;
}

// The order file did not take a change: no unit starts until it does (the
// count and the lock-outs are held in memory, and written with the next try).
void Supervisor::OrderNotSaved(std::size_t index, const std::string& problem) {
    // Said once for a run of failed writes; each later one replaces the reason and puts the next
    // try a full interval from now.
    if (orderProblem_.empty()) Notify(index, {{Notice::Kind::Process, problem, true}});
    orderProblem_ = problem;
    nextOrderRetry_ = Clock::now() + kRecordRetryInterval;
    UpdateHolds();
}

}  // namespace station
