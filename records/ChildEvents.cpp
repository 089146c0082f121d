/*
 * Builds one JSON object per event and hands it to Send, which puts the event's kind in front and
 * writes the line to the pipe. State and Records remember what they last reported and drop
 * repeats; the other events go out on each call. Once a write fails, the descriptor is forgotten
 * and later events are discarded quietly.
 */
#include "records/ChildEvents.h"

#include <unistd.h>

#include <cerrno>

#include "records/RunRecord.h"

namespace records {

void ChildEvents::State(FixtureState state, std::optional<sequence::Step> step, const std::string& text,
                        const std::vector<std::string>& hints) {
    // The hints take no part in the comparison: a call that differs from the last one only in its
    // hints is not sent.
    auto now = std::make_tuple(state, step, text);
    if (state_ == now) return;
    state_ = std::move(now);
    JsonObject fields;
    fields.Bytes("state", WireName(state));
    if (step) fields.Bytes("step", StepName(*step));
    if (!text.empty()) fields.Bytes("text", text);
    if (!hints.empty()) fields.BytesArray("hints", hints);
    Send("state", fields);
}

void ChildEvents::Records(int kept, const std::string& reason) {
    // kept_ starts at 0, so a first report of nothing waiting sends nothing; a new reason with the
    // same count is not sent either.
    if (kept == kept_) return;
    kept_ = kept;
    Send("records", JsonObject().Integer("kept", kept).Bytes("reason", kept > 0 ? reason : std::string()));
}

void ChildEvents::RecordLost(int count) { Send("record-lost", JsonObject().Integer("count", count)); }

void ChildEvents::Device(const std::string& path) { Send("device", JsonObject().Bytes("device", path)); }

void ChildEvents::Gauge(int bytes, int max, double rate, double secondsLeft, int blocks, int resends) {
    Send("gauge", JsonObject()
                      .Integer("bytes", bytes)
                      .Integer("max", max)
                      .Fixed("rate", rate)
                      .Fixed("left", secondsLeft)
                      .Integer("blocks", blocks)
                      .Integer("resends", resends));
}

void ChildEvents::Status(const std::string& text, bool red) {
    Send("status", JsonObject().Bytes("text", text).Bool("red", red));
}

void ChildEvents::Error(const std::string& text, const std::vector<std::string>& hints) {
    JsonObject fields;
    fields.Bytes("text", text);
    if (!hints.empty()) fields.BytesArray("hints", hints);
    Send("error", fields);
}

void ChildEvents::Result(sequence::Result result, std::optional<sequence::Step> step, const std::string& status,
                         int run, double seconds, int blocks, int resends) {
    JsonObject fields;
    fields.Bytes("result", ResultName(result));
    // Written as null rather than left out, unlike in a state event, so a result has the same
    // fields every time.
    if (step)
        fields.Bytes("step", StepName(*step));
    else
        fields.Null("step");
    Send("result", fields.Bytes("status", status)
                       .Integer("run", run)
                       .Fixed("seconds", seconds)
                       .Integer("blocks", blocks)
                       .Integer("resends", resends));
}

void ChildEvents::Send(const char* kind, const JsonObject& fields) {
    if (fd_ < 0) return;
    const std::string line = JsonObject().Bytes("event", kind).Merge(fields).Line();
    std::size_t done = 0;
    while (done < line.size()) {
        // A pipe may take only part of a line; done then moves on and the next write sends just
        // the rest.
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // A signal came before any byte was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd_ = -1;  // the supervisor is gone: the download goes on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace records
