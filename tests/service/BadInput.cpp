/*
 * Sends bad input to the service's HTTP and control ports over real sockets and checks what comes
 * back. Four silent connections are opened first, and their 10 s run while the malformed requests,
 * the bad control lines and the connection limit are tried; the end of the run then looks at how
 * each was closed. The order matters: the silent four count towards the 32 connections, and
 * everything before the last part must be done in under 8 s. Error bodies are gathered in
 * `documents` on the way.
 */
#include "tests/service/BadInput.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace servicetest {
namespace {

using namespace std::chrono;

// A client that connects, says `hello`, and never reads again: its socket
// takes almost nothing, so what the service sends it waits at the service.
class Deaf {
public:
    Deaf(quint16 port, const std::string& hello) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the window TCP offers from the handshake on depends on the
        // receive buffer.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Connected() thus means that the greeting was sent as well. MSG_NOSIGNAL turns a broken
        // connection into an error here instead of a SIGPIPE that would end the test process.
        if (connected_ && !hello.empty()) connected_ = ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) > 0;
    }
    ~Deaf() { ::close(fd_); }
    bool Connected() const { return connected_; }
    /// The service has closed it (what it sent before is read and dropped).
    bool Closed() {
        char buffer[65536];
        for (;;) {
            // Never blocks: 0 is the peer's orderly close, EAGAIN means open with nothing to read,
            // and another error, such as a reset, counts as closed. Reading also makes room in the
            // small buffer, so a call lets the service send again; that is why it is left to the
            // end of the run.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace

void ThrowBadInput(const Where& http, const Where& control, const std::function<bool()>& stationRight,
                   std::vector<std::pair<std::string, std::string>>& documents) {
    // The silent ones, timed from here: nothing, half a request, a control
    // connection that says nothing, a WebSocket that never reads.
    const auto t0 = steady_clock::now();
    Connection silent(http);
    Connection half(http);
    // The empty line that ends the headers is missing, so the request stays incomplete and should
    // end in a 408.
    half.Send("GET /api/v1/station HTTP/1.1\r\nHost: station\r\n");
    Connection quiet(control);
    Deaf deaf(http.port, "GET /api/v1/events HTTP/1.1\r\nHost: station\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A failure returns from this function only; the caller's test goes on unless it looks for
    // fatal failures itself.
    ASSERT_TRUE(silent.Connected() && half.Connected() && quiet.Connected() && deaf.Connected());

    // Requests the service answers with their error, or that it closes.
    const std::string bigBody = Repeat('x', 5000);
    // `closes` is checked only where it is true; with false, nothing is said about whether the
    // connection stays open. The sizes lie just past their limits where they can: "X-Big: " and
    // 4100 letters make a line of 4107 bytes against 4096.
    const struct {
        const char* what;
        std::string request;
        int status;  // 0: closed without an answer
        const char* code;
        bool closes;
    } cases[] = {
        {"garbage", "GARBAGE\r\n\r\n", 0, "", true},
        // The library reads these leniently; what they ask is refused.
        {"a length that is no number", "POST /api/v1/stop HTTP/1.1\r\nHost: station\r\nContent-Length: ten\r\n\r\n",
         401, "unauthorized", false},
        {"a control in the target", "GET /api\x01/v1 HTTP/1.1\r\nHost: station\r\n\r\n", 404, "not-found", false},
        {"an unknown method", "BREW /api/v1/station HTTP/1.1\r\nHost: station\r\n\r\n", 405, "method-not-allowed",
         false},
        {"an unknown path", "GET /api/v2/station HTTP/1.1\r\nHost: station\r\n\r\n", 404, "not-found", false},
        {"a fixture's odd name", "GET /api/v1/fixtures/%FF%00%3Cb%3E HTTP/1.1\r\nHost: station\r\n\r\n", 404,
         "unknown-fixture", false},
        {"PUT", "PUT /api/v1/station HTTP/1.1\r\nHost: station\r\nContent-Length: 0\r\n\r\n", 405,
         "method-not-allowed", false},
        {"DELETE", "DELETE /api/v1/stop HTTP/1.1\r\nHost: station\r\n\r\n", 405, "method-not-allowed", false},
        {"a body over 4 KiB",
         "POST /api/v1/fixtures/1/start HTTP/1.1\r\nHost: station\r\nContent-Length: 5000\r\n\r\n" + bigBody, 413,
         "too-large", true},
        {"a header line over 4 KiB", "GET / HTTP/1.1\r\nHost: station\r\nX-Big: " + Repeat('a', 4100) + "\r\n\r\n",
         431, "too-large", false},
        {"a target over 4 KiB", "GET /api/v1/units?since=" + Repeat('1', 4100) + " HTTP/1.1\r\nHost: station\r\n\r\n",
         414, "too-large", false},
        {"a request over 12 KiB",
         "POST /api/v1/stop HTTP/1.1\r\nHost: station\r\nContent-Length: 100000\r\n\r\n" + Repeat('y', 100000), 413,
         "too-large", true},
        {"headers without end", "GET / HTTP/1.1\r\n" + Repeat('h', 20000), 413, "too-large", true},
        {"since that is no number", "GET /api/v1/units?since=-1 HTTP/1.1\r\nHost: station\r\n\r\n", 400,
         "bad-request", false},
        {"a close asked for", "GET /api/v1/station HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n", 200, "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection(http);
        connection.Send(c.request);
        HttpAnswer answer;
        // Parses all that has come so far on each turn, until there is a status or the connection
        // is gone. The garbage case leaves by the second way, with status 0, which is what its row
        // expects.
        testsupport::RunUntil([&] {
            answer = ParseAnswer(connection.Received());
            return answer.status != 0 || !connection.Connected();
        });
        EXPECT_EQ(answer.status, c.status) << connection.Received().substr(0, 300);
        EXPECT_EQ(Code(answer), c.code);
        if (c.closes) {
            EXPECT_TRUE(connection.WaitClosed());
        }
        // Status 0 has no body and 200 is no error. A "command" member in the body decides which
        // of the two schemas it is filed under.
        if (answer.status != 0 && answer.status != 200)
            documents.emplace_back(answer.json.contains("command") ? "commandAnswer" : "errorAnswer", answer.body);
        // Shows after each case that the bad request did not spoil the service for others.
        EXPECT_TRUE(stationRight());
    }

    // Lines the control port answers with their error.
    const struct {
        const char* what;
        std::string line;
        std::string answer;
        bool closes;
    } lines[] = {
        {"a line over 4 KiB", Repeat('A', 5000) + "\n", "ERR too-long a line is at most 4096 bytes\n", true},
        {"no line end", Repeat('B', 6000), "ERR too-long a line is at most 4096 bytes\n", true},
        {"controls", "\x01\x02START 1\n", "ERR bad-command a control character in the line\n", false},
        {"not text", "\xff\xfe 1\n",
         "ERR unknown-command no such command (AUTH, START, HOLD, RESUME, RELEASE, STOP, RESULT, EVENTS): \\xff\\xfe\n", false},
    };
    // The second line never ends, so its refusal must come from the length alone, 6000 bytes
    // against 4096, without waiting for a newline.
    for (const auto& l : lines) {
        SCOPED_TRACE(l.what);
        Connection connection(control);
        connection.Send(l.line);
        EXPECT_TRUE(connection.WaitFor(l.answer)) << connection.Received();
        // WaitFor() is content once the answer has come; this also finds anything sent beyond it.
        EXPECT_EQ(connection.Received(), l.answer);
        // A connection that should stay open makes this wait run its full time, so it gets 500 ms
        // instead of the 3 s of kEventLimit.
        EXPECT_EQ(connection.WaitClosed(l.closes ? testsupport::kEventLimit : 500ms), l.closes);
    }

    // More than 32 connections of every kind together: the next of each
    // kind is told so; one closed makes room again.
    testsupport::RunFor(300ms);  // the cases' connections are gone
    std::vector<std::unique_ptr<Connection>> crowd;
    // 28 and the four silent ones make 32, the most the service holds. Odd numbers go to HTTP and
    // even ones to the control port, 14 each.
    for (int i = 0; i < 28; ++i) crowd.push_back(std::make_unique<Connection>(i % 2 ? http : control));
    testsupport::RunFor(300ms);
    const HttpAnswer turnedAway = Get(http, "/api/v1/station");
    EXPECT_EQ(turnedAway.status, 503);
    EXPECT_EQ(Code(turnedAway), "too-many-connections");
    documents.emplace_back("errorAnswer", turnedAway.body);
    Connection oneMore(control);
    EXPECT_TRUE(oneMore.WaitFor("ERR too-many-connections 32 connections are open already\n"));
    EXPECT_TRUE(oneMore.WaitClosed());
    // Closes one connection, which leaves room for the request below. That request is repeated, as
    // the service may take a moment to notice the close.
    crowd.pop_back();
    EXPECT_TRUE(testsupport::RunUntil([&] { return Get(http, "/api/v1/station").status == 200; }));
    crowd.clear();
    // With 8 s gone, the 10 s of the silent ones would be too near for the checks below to tell
    // "still open" from "closed on time".
    EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 8.0) << "too slow to tell the silent ones";

    // The silent ones are still there halfway, and closed once 10 s passed.
    EXPECT_TRUE(silent.Connected() && half.Connected() && quiet.Connected());
    EXPECT_FALSE(deaf.Closed());
    // Waits until 2 s past the 10 s mark, counted from t0: if 3 s have gone by, that is 7 s and 2
    // s more.
    testsupport::RunUntil([] { return false; }, duration_cast<milliseconds>(t0 + 10s - steady_clock::now()) + 2s);
    EXPECT_TRUE(silent.WaitClosed());
    // Each silent client ends in its own way: this one without a word, the half request with a
    // 408, the control connection with an ERR line.
    EXPECT_EQ(silent.Received(), "");
    EXPECT_TRUE(half.WaitClosed());
    const HttpAnswer timeout = ParseAnswer(half.Received());
    EXPECT_EQ(timeout.status, 408);
    EXPECT_EQ(Code(timeout), "timeout");
    documents.emplace_back("errorAnswer", timeout.body);
    EXPECT_TRUE(quiet.WaitClosed());
    EXPECT_EQ(quiet.Received(), "ERR timeout no command in 10 s\n");
    // Each look reads what is queued, so the close is seen once all that was sent before it has
    // been drained.
    EXPECT_TRUE(testsupport::RunUntil([&] { return deaf.Closed(); }, 4s)) << "the deaf WebSocket is still open";

}

}  // namespace servicetest
