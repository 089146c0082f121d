#include "records/RunRecord.h"

namespace records {

using sequence::Result;
using sequence::Step;

const char* ResultName(Result result) {
    switch (result) {
        case Result::Complete: return "complete";
        case Result::Failed: return "failed";
        case Result::Error: return "error";
        case Result::Interrupted: return "interrupted";
    }
    return "error";
}

const char* StepName(Step step) {
    switch (step) {
        case Step::Probe: return "probe";
        case Step::BootLoader: return "boot-loader";
        case Step::Erase: return "erase";
        case Step::BlankCheck: return "blank-check";
        case Step::Program: return "program";
        case Step::Verify: return "verify";
        case Step::Completion: return "completion";
    }
    return "";
}

std::optional<Step> ParseStep(std::string_view name) {
    for (Step step : {Step::Probe, Step::BootLoader, Step::Erase, Step::BlankCheck, Step::Program, Step::Verify,
                      Step::Completion})
        if (name == StepName(step)) return step;
    return std::nullopt;
}

std::optional<Result> ParseResult(std::string_view name) {
    for (Result result : {Result::Complete, Result::Failed, Result::Error, Result::Interrupted})
        if (name == ResultName(result)) return result;
    return std::nullopt;
}

JsonObject ToJson(const RunRecord& r) {
    JsonObject adapter;
    if (r.adapter)
        adapter.Bytes("vid", r.adapter->vid)
            .Bytes("pid", r.adapter->pid)
            .Bytes("serial", r.adapter->serial)
            .Bytes("product", r.adapter->product);
    JsonObject json;
    json.Time("time", r.start)
        .Time("end", r.end)
        .Fixed("seconds", std::chrono::duration<double>(r.end - r.start).count())
        .Text("port", r.port)
        .Text("device", r.device);
    if (r.adapter)
        json.Object("adapter", adapter);
    else
        json.Null("adapter");
    if (r.unit)
        json.Text("unit", *r.unit);
    else
        json.Null("unit");
    json.Text("image", r.image)
        .Integer("size", r.size)
        .Bytes("checksum", r.checksum)
        .Bytes("sha256", r.sha256)
        .Bytes("result", ResultName(r.result))
        .Bytes("status", r.status)
        .BytesOrNull("reason", r.reason);
    if (r.failedStep)
        json.Bytes("failed_step", StepName(*r.failedStep));
    else
        json.Null("failed_step");
    return json.Bool("verified", r.verified)
        .BytesOrNull("reader_checksum", r.readerChecksum)
        .Integer("blocks", r.blocks)
        .Integer("resends", r.resends)
        .Integer("bytes_sent", r.bytesSent)
        .Integer("bytes_received", r.bytesReceived)
        .Integer("run", r.run)
        .Bytes("tool", r.tool)
        .Text("host", r.host);
}

std::string ToJsonLine(const RunRecord& record) { return ToJson(record).Line(); }

}  // namespace records
