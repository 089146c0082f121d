/*
 * Drives the service from outside over raw sockets, WebSockets and child processes while the
 * service runs on the same thread's event loop. Waiting is therefore done by RunUntil with a
 * condition, since a blocking wait for an answer would stop the service from giving it. Signal
 * handlers gather incoming bytes, messages or output, and the conditions look at what has been
 * gathered. The HTTP helpers build a request, send it on a Connection and parse the gathered text
 * again until the answer is whole. Schema checks go through RunProgram to a Python script.
 */
#include "tests/service/ServiceClient.h"

#include <QJsonDocument>
#include <QProcess>
#include <cctype>

namespace servicetest {

using testsupport::RunUntil;

// Returns when the connection stands or the attempt has failed or timed out, and reports neither;
// callers ask Connected().
Connection::Connection(const Where& where) : socket_(std::make_unique<QSslSocket>()) {
    // Connected before the socket opens, so no early bytes are missed. The handler holds this
    // object's address, so a Connection has to stay where it was built.
    QObject::connect(socket_.get(), &QIODevice::readyRead, [this] { received_ += socket_->readAll().toStdString(); });
    if (where.tls) {
        // Has to come before connecting, as the handshake goes by the mode set then.
        socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket_->connectToHostEncrypted(where.address.toString(), where.port);
        // The second condition ends the wait early when the connection is refused or the handshake
        // fails.
        RunUntil([&] { return socket_->isEncrypted() || socket_->state() == QAbstractSocket::UnconnectedState; });
    } else {
        socket_->connectToHost(where.address, where.port);
        RunUntil([&] { return socket_->state() == QAbstractSocket::ConnectedState ||
                              socket_->state() == QAbstractSocket::UnconnectedState; });
    }
}

// Under TLS the socket is in ConnectedState before the handshake is done, so encryption is asked
// for as well.
bool Connection::Connected() const {
    return socket_->state() == QAbstractSocket::ConnectedState && (socket_->mode() == QSslSocket::UnencryptedMode ||
                                                                  socket_->isEncrypted());
}

// The write is only queued; the bytes go out as the event loop runs, in a wait that follows.
void Connection::Send(const std::string& bytes) {
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

const std::string& Connection::Received() { return received_; }

// Searches everything received since the connection was opened, so a text that came earlier
// satisfies it at once. To wait for a repeated answer such as "OK", pass the whole transcript
// expected so far.
bool Connection::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    return RunUntil([&] { return received_.find(text) != std::string::npos; }, limit);
}

bool Connection::WaitClosed(std::chrono::milliseconds limit) {
    return RunUntil([&] { return socket_->state() == QAbstractSocket::UnconnectedState; }, limit);
}

// Starts from the beginning of the text on each call and keeps no state. The status is set after
// the body is known to be whole, so status 0 serves callers as "keep waiting".
HttpAnswer ParseAnswer(const std::string& raw) {
    HttpAnswer answer;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
    std::size_t line = raw.find("\r\n");
    // Starts after the status line. The last header's line end is the first half of the blank-line
    // mark, so `next` equals `end` there and the loop stops; with no headers it does not run.
    for (std::size_t at = line + 2; at < end;) {
        const std::size_t next = raw.find("\r\n", at);
        const std::string header = raw.substr(at, next - at);
        const std::size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        // Header names are case-insensitive, so "Content-Length: 12" is stored as "content-length"
        // with "12". The cast matters because tolower is undefined for negative values. A repeated
        // header keeps its last value.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
        at = next + 2;
    }
    // Without a Content-Length the body counts as empty and the answer is whole at the blank line.
    const std::size_t length = std::stoul(answer.headers.count("content-length") ? answer.headers["content-length"] : "0");
    // With the blank-line mark at 80 and a length of 20, 104 bytes are needed: 80, the four of the
    // mark, and the body.
    if (raw.size() < end + 4 + length) return answer;
    answer.body = raw.substr(end + 4, length);
    answer.status = std::stoi(raw.substr(9, 3));
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.body));
    // For a body that is not a JSON object, json stays empty and the text is found in body.
    if (document.isObject()) answer.json = document.object();
    return answer;
}

HttpAnswer Http(const Where& where, const std::string& request) {
    Connection connection(where);
    connection.Send(request);
    HttpAnswer answer;
    RunUntil([&] {
        // Parsed before the connection is looked at, so an answer that arrives together with the
        // close is still taken.
        answer = ParseAnswer(connection.Received());
        return answer.status != 0 || !connection.Connected();
    });
    return answer;
}

HttpAnswer Get(const Where& where, const std::string& target) {
    return Http(where, "GET " + target + " HTTP/1.1\r\nHost: station\r\n\r\n");
}

// Content-Length is sent even for an empty body. A token that is an empty string still sends the
// Authorization header, with nothing after "Bearer"; leaving the token out sends no such header.
HttpAnswer Post(const Where& where, const std::string& target, const std::string& body,
                const std::optional<std::string>& token) {
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: station\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    if (token) request += "Authorization: Bearer " + *token + "\r\n";
    return Http(where, request + "\r\n" + body);
}

// Hooks up the handler before opening, and returns without waiting; WaitConnected does that.
EventClient::EventClient(const Where& where, const std::string& path) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        texts_.push_back(text.toStdString());
        // Text that is no JSON object is stored as an empty object, which keeps the indexes of
        // both lists in step.
        messages_.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    if (where.tls) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket_.setSslConfiguration(tls);
    }
    QUrl url;
    url.setScheme(where.tls ? "wss" : "ws");
    url.setHost(where.address.toString());
    url.setPort(where.port);
    url.setPath(QString::fromStdString(path));
    socket_.open(url);
}

bool EventClient::WaitConnected() {
    return RunUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
}

std::optional<QJsonObject> EventClient::WaitFor(const std::string& type, std::size_t after, int fixture,
                                                std::chrono::milliseconds limit) {
    std::optional<QJsonObject> found;
    RunUntil(
        [&] {
            // Scans from `after` on each check, so a message already there counts. To wait for a
            // new one, pass the number of messages held before the action that causes it.
            for (std::size_t i = after; i < messages_.size(); ++i) {
                const QJsonObject& m = messages_[i];
                if (m.value("type").toString().toStdString() != type) continue;
                // The fixture comes either as a plain number or as an object that holds its number
                // under the same name; a message without one counts as 0.
                const int n = m.contains("fixture") && m.value("fixture").isObject()
                                  ? m.value("fixture").toObject().value("fixture").toInt()
                                  : m.value("fixture").toInt();
                // A wanted fixture of 0 matches any message of the type, which works because
                // positions start at 1.
                if (fixture != 0 && n != fixture) continue;
                found = m;
                return true;
            }
            return false;
        },
        limit);
    return found;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
               std::chrono::milliseconds limit, const std::map<std::string, std::string>& env) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(environment);
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    process.start(QString::fromStdString(program), arguments);
    ProgramRun run;
    if (!process.waitForStarted(10000)) {
        run.out = "cannot start " + program;
        return run;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    // A program that reads its input to the end would otherwise wait for more; what was written is
    // still delivered first.
    process.closeWriteChannel();
    std::string out;
    QObject::connect(&process, &QProcess::readyRead, [&] { out += process.readAll().toStdString(); });
    // Not waitForFinished, which would block the loop that the service needs to answer this
    // program.
    const bool ended = RunUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
    out += process.readAll().toStdString();
    if (!ended) {
        // Killed and waited for, so that the QProcess is not destroyed with its program running.
        // The code stays -1 and the output so far is kept.
        process.kill();
        process.waitForFinished(5000);
        run.out = out + "\n(still running after its limit: killed)";
        return run;
    }
    // After a crash exitCode means nothing, so -1 is given instead.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = out;
    return run;
}

PageRun RunPageTest(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onStep,
                    std::chrono::milliseconds limit) {
    PageRun run;
    QProcess browser;
    std::string said;
    QObject::connect(&browser, &QProcess::readyReadStandardError,
                     [&] { run.err += browser.readAllStandardError().toStdString(); });
    QObject::connect(&browser, &QProcess::readyReadStandardOutput, [&] {
        said += browser.readAllStandardOutput().toStdString();
        // Output can come in pieces or several lines at once, so only whole lines are taken and
        // the rest waits. "ok sta" then "rt\n" gives one step, "start": the newline is at 8, and 8
        // - 3 is its length.
        for (std::size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
            if (said.rfind("ok ", 0) != 0) continue;
            run.steps.push_back(said.substr(3, end - 3));
            onStep(run.steps.back());
        }
    });
    QStringList arguments{SERVICE_TESTS "/page-test.py"};
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    browser.start(kPython, arguments);
    if (!browser.waitForStarted(10000)) {
        run.err = "page-test.py did not start";
        return run;
    }
    run.ended = testsupport::RunUntil([&] { return browser.state() == QProcess::NotRunning; }, limit);
    if (!run.ended) {
        browser.kill();
        browser.waitForFinished(5000);
    }
    run.err += browser.readAllStandardError().toStdString();
    run.code = browser.exitCode();
    return run;
}

std::string SchemaProblems(const std::vector<std::pair<std::string, std::string>>& documents) {
    std::string input;
    for (const auto& [name, json] : documents) {
        std::string line = json;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // One document for each line, name and JSON parted by a tab. This needs JSON without inner
        // line breaks; those at its end are cut off above.
        input += name + "\t" + line + "\n";
    }
    const ProgramRun run = RunProgram(kPython, {SERVICE_TESTS "/validate-json.py", SERVICE_SCHEMA}, input);
    // A failure without output gets a text of its own, since "" would read as valid.
    return run.code == 0 ? std::string() : run.out.empty() ? "the validator did not run" : run.out;
}

}  // namespace servicetest
