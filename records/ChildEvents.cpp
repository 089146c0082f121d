#include "records/ChildEvents.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace records {
namespace {

// One code point per byte, as the record file writes bytes from the reader:
// the supervisor gets back exactly the bytes the window showed.
std::string Quoted(const std::string& bytes) {
    return JsonQuoted(bytes);
}

}  // namespace

std::string JsonQuoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}
    void Blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    bool Take(char c) {
        Blanks();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            if (e == 'u') {
                if (at_ + 4 > text_.size()) return false;
                const unsigned long code = std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                if (code > 0xFF) return false;
                out += static_cast<char>(code);
                at_ += 4;
            } else {
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
        }
        return false;
    }
    bool Bare(std::string& out) {
        Blanks();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ')
            ++at_;
        out = text_.substr(start, at_ - start);
        return !out.empty();
    }
    bool Value(std::string& out) {
        Blanks();
        return at_ < text_.size() && text_[at_] == '"' ? String(out) : Bare(out);
    }
    bool AtEnd() {
        Blanks();
        return at_ == text_.size();
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

const char* StateOfStep(const char* step) {
    if (!step) return nullptr;
    const std::string name = step;
    if (name == "probe") return state::kProbing;
    if (name == "boot-loader") return state::kBootLoader;
    if (name == "erase") return state::kErasing;
    if (name == "blank-check") return state::kBlankCheck;
    if (name == "program") return state::kProgramming;
    if (name == "verify") return state::kVerifying;
    return nullptr;
}

std::string ChildEvent::Field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

double ChildEvent::Number(const std::string& name) const {
    const std::string text = Field(name);
    return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
}

std::optional<ChildEvent> ParseChildEvent(const std::string& line) {
    Reader in(line);
    if (!in.Take('{')) return std::nullopt;
    ChildEvent event;
    if (!in.Take('}')) {
        do {
            std::string name, value;
            if (!in.String(name) || !in.Take(':') || !in.Value(value)) return std::nullopt;
            event.fields[name] = value;
        } while (in.Take(','));
        if (!in.Take('}')) return std::nullopt;
    }
    if (!in.AtEnd()) return std::nullopt;
    event.kind = event.Field("event");
    if (event.kind.empty()) return std::nullopt;
    event.fields.erase("event");
    return event;
}

void ChildEvents::State(const std::string& state) {
    if (state == state_) return;
    state_ = state;
    Send("state", "\"state\": " + Quoted(state));
}

void ChildEvents::Device(const std::string& path) {
    Send("device", "\"device\": " + Quoted(path));
}

void ChildEvents::Gauge(int bytes, int max, double rate, double secondsLeft) {
    Send("gauge", "\"bytes\": " + std::to_string(bytes) + ", \"max\": " + std::to_string(max) +
                      ", \"rate\": " + Number(rate) + ", \"left\": " + Number(secondsLeft));
}

void ChildEvents::Status(const std::string& text, bool red) {
    Send("status", "\"text\": " + Quoted(text) + ", \"red\": " + (red ? "true" : "false"));
}

void ChildEvents::Error(const std::string& text) {
    Send("error", "\"text\": " + Quoted(text));
}

void ChildEvents::Result(const std::string& result, int run, double seconds) {
    Send("result", "\"result\": " + Quoted(result) + ", \"run\": " + std::to_string(run) +
                       ", \"seconds\": " + Number(seconds));
}

void ChildEvents::Send(const std::string& kind, const std::string& body) {
    if (fd_ < 0) return;
    const std::string line = "{\"event\": " + Quoted(kind) + ", " + body + "}\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd_ = -1;  // the supervisor is gone: the download goes on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace records
