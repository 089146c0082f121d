#pragma once
// Clients of the station's service for its tests, each on the test's own
// event loop (the service answers on it meanwhile): raw HTTP as a client
// sends it, the control port's lines, the event stream's messages, and the
// programs the tests check answers with (Debian's python3, promtool).
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QSslSocket>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/TestCore.h"

namespace servicetest {

using namespace std::chrono_literals;

struct Where {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    bool tls = false;
};

/// A TCP (or TLS, any certificate taken) connection to the service.
class Connection {
public:
    explicit Connection(const Where& where);
    bool Connected() const;
    void Send(const std::string& bytes);
    /// Everything received so far.
    const std::string& Received();
    /// Waits until `text` has come (true) or `limit` passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = testsupport::kEventLimit);
    /// Waits until the service closes the connection.
    bool WaitClosed(std::chrono::milliseconds limit = testsupport::kEventLimit);
    QSslSocket& Socket() { return *socket_; }

private:
    std::unique_ptr<QSslSocket> socket_;
    std::string received_;
};

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    QJsonObject json;  // the body as JSON, when it is an object
};

/// The code of an answer's error ("" for none).
inline std::string Code(const HttpAnswer& a) {
    return a.json.value("error").toObject().value("code").toString().toStdString();
}

/// The first answer in `raw` (a status line, headers, a body of its
/// Content-Length); status 0 while it is not whole.
HttpAnswer ParseAnswer(const std::string& raw);
/// Sends `request` as it is on a connection of its own, waits for an answer.
HttpAnswer Http(const Where& where, const std::string& request);
HttpAnswer Get(const Where& where, const std::string& target);
/// A POST with `body`; `token` as its bearer when given.
HttpAnswer Post(const Where& where, const std::string& target, const std::string& body = {},
                const std::optional<std::string>& token = std::nullopt);

/// An event stream client: every message, as JSON objects and as text.
class EventClient {
public:
    explicit EventClient(const Where& where, const std::string& path = "/api/v1/events");
    bool WaitConnected();
    /// Waits until a message of `type` (whose `fixture`, given, is that)
    /// came after the first `after` messages; returns it.
    std::optional<QJsonObject> WaitFor(const std::string& type, std::size_t after = 0, int fixture = 0,
                                       std::chrono::milliseconds limit = testsupport::kEventLimit);
    const std::vector<QJsonObject>& Messages() const { return messages_; }
    const std::vector<std::string>& Texts() const { return texts_; }
    QWebSocket& Socket() { return socket_; }

private:
    QWebSocket socket_;
    std::vector<QJsonObject> messages_;
    std::vector<std::string> texts_;
};

/// A program run to its end on the event loop (the service answers
/// meanwhile): its exit code (-1 when it did not end within `limit`) and
/// what it wrote to standard output and error.
struct ProgramRun {
    int code = -1;
    std::string out;
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
               std::chrono::milliseconds limit = 60s, const std::map<std::string, std::string>& env = {});

/// Debian's python3 (the one its packages python3-jsonschema and
/// python3-selenium are for), whatever another python3 the PATH has first.
inline constexpr char kPython[] = "/usr/bin/python3";

/// The page's browser test (page-test.py, headless Chromium) run to its end
/// on the event loop: each step it has seen, as it says it ("ok STEP"),
/// handed to `onStep` at once so that the test moves the station on.
struct PageRun {
    bool ended = false;  // false: still running after `limit`, and killed
    int code = -1;
    std::vector<std::string> steps;
    std::string err;  // its standard error: what it never saw
};
PageRun RunPageTest(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onStep,
                    std::chrono::milliseconds limit);

/// Validates each of `documents` (a $defs name of the schema and a JSON
/// text) against the service's schema; "" when all are valid, else what is
/// wrong.
std::string SchemaProblems(const std::vector<std::pair<std::string, std::string>>& documents);

}  // namespace servicetest
