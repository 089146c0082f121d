// Who may command the station: the token the service makes (a private file)
// or the one a file holds (refused unless it is the user's own, 0600 or
// stricter); a service that cannot start says why; beyond loopback, commands
// only over TLS (tried in a network namespace of the test's own, on an
// address that is not loopback).
#include <gtest/gtest.h>

#include <QTcpServer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "station/service/Token.h"
#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

using station::service::ServiceOptions;
using station::service::StationService;
using station::service::Token;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// As long as a token the service makes, and above the 32 characters a token file must hold.
const std::string kToken(64, 'a');

// Looks at a link itself, not at its target, and keeps only the permission bits. A path that
// cannot be examined gives 0, so comparing with a real mode also checks that the file exists.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ServiceAccessTest, TheMadeTokenIsInAPrivateFileThatGoesWithTheService) {
    testsupport::App();
    TempDir runtime, tmp;
    ::chmod(runtime.Path().c_str(), 0700);
    const ScopedEnv tmpdir("TMPDIR", tmp.Path());
    std::string path;
    {
        // Set in an inner block, so that the service is gone, and the variable put back, before
        // the checks that follow it.
        const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path());
        ServiceBench bench;
        path = bench.service.TokenPath();
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path begins with the prefix.
        EXPECT_EQ(path.rfind(runtime.Path() + "/ravezo1r-service-", 0), 0u) << path;
        EXPECT_EQ(ModeOf(path), 0600u);
        // The part before the last slash is the folder that holds the token file.
        EXPECT_EQ(ModeOf(path.substr(0, path.rfind('/'))), 0700u);
        const std::string token = bench.Token();
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(token.size(), 64u);
        EXPECT_NE(bench.service.StartLines().back().find(path), std::string::npos);
    }
    // `path` was copied out of the block, since the service that could tell it no longer exists.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the token file outlived its service";
    // A runtime folder that others may enter is not taken: the token goes
    // to a private folder in TMPDIR, and two services have two tokens.
    ::chmod(runtime.Path().c_str(), 0755);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path());
    // Both live at once, so neither can be reusing a token the other has left behind.
    ServiceBench one, two;
    EXPECT_EQ(one.service.TokenPath().rfind(tmp.Path() + "/ravezo1r-service-", 0), 0u) << one.service.TokenPath();
    EXPECT_NE(one.Token(), two.Token());
}

TEST(ServiceAccessTest, ATokenFileIsTakenOnlyWhenItIsTheUsersOwnAndPrivate) {
    TempDir dir;
    // This one ends in a newline and the read-only one does not; both must give the same token.
    const std::string good = dir.WriteText("good", kToken + "\n");
    ::chmod(good.c_str(), 0600);
    const std::string readOnly = dir.WriteText("read-only", kToken);
    ::chmod(readOnly.c_str(), 0400);
    // Sets the mode with chmod after writing, so that the umask of whoever runs the tests has no
    // say in it.
    const auto file = [&](const char* name, const std::string& text, mode_t mode) {
        const std::string path = dir.WriteText(name, text);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string link = dir.At("link");
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    // Nothing ever writes to it, so a plain blocking open for reading would hang the test instead
    // of giving a refusal.
    const std::string fifo = dir.At("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string other = file("other", kToken, 0600);
    // Only root can give a file away. For another user `other` stays their own file, and its row
    // below expects it to be taken.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    }
    const struct {
        std::string path;
        const char* problem;  // "" when taken
    } cases[] = {
        {good, ""},
        {readOnly, ""},
        {file("group", kToken, 0640), "has mode 0640: it must be 0600 or stricter"},
        {file("world", kToken, 0644), "has mode 0644: it must be 0600 or stricter"},
        {file("exec", kToken, 0700), "has mode 0700: it must be 0600 or stricter"},
        {link, "is a symbolic link, which is not followed"},
        {dir.Path(), "is not a regular file"},
        {fifo, "is not a regular file"},
        {file("short", std::string(31, 'a'), 0600), "holds a token of fewer than 32 characters"},
        {file("spaces", std::string(20, 'a') + " " + std::string(20, 'a'), 0600), "holds other than one token"},
        {dir.At("missing"), "cannot open the token file"},
        {other, root ? "belongs to uid 65534, not to the station's user (uid 0)" : ""},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto token = Token::FromFile(c.path, problem);
        EXPECT_EQ(token != nullptr, std::string(c.problem).empty()) << c.path << ": " << problem;
        // An empty expected text is found in any string, so this line says something only about
        // the refused files.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.path << ": " << problem;
        if (token) {
            EXPECT_TRUE(token->Matches(kToken));
            // The letters are all alike, so this token and the next differ from the right one only
            // in length; a comparison that stopped at the shorter end would take both.
            EXPECT_FALSE(token->Matches(kToken + "a"));
            EXPECT_FALSE(token->Matches(kToken.substr(1)));
        }
    }
    // The service takes commands with the file's token, and leaves the file.
    ServiceOptions options = ServiceBench::Loopback();
    options.tokenFile = good;
    {
        ServiceBench bench(options);
        bench.source.Start();
        EXPECT_EQ(Post(bench.http, "/api/v1/stop", "", kToken).status, 200);
        EXPECT_EQ(bench.service.TokenPath(), good);
    }
    // Checked after the bench is gone: unlike a token the service made, this file must stay, with
    // its mode as it was.
    EXPECT_EQ(ModeOf(good), 0600u);
}

TEST(ServiceAccessTest, AServiceThatCannotStartSaysWhyAndLeavesNothingListening) {
    testsupport::App();
    // Holds its port until the test ends, so the two services below that ask for the same port are
    // sure to find it in use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 port = taken.serverPort();
    FakeSource source(std::vector<std::pair<std::string, std::string>>{{"COM5", "/dev/ttyUSB0"}});
    // Makes a new service for each set of options, so no failed start can influence the next, and
    // hands back the reason it gave.
    const auto start = [&](ServiceOptions options) {
        StationService service(source, options);
        std::string problem;
        EXPECT_FALSE(service.Start(problem));
        EXPECT_TRUE(service.TokenPath().empty());
        return problem;
    };
    ServiceOptions busy;
    busy.httpPort = port;
    // Only the beginning is compared, as the reason after it may differ from system to system.
    EXPECT_EQ(start(busy).rfind("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the HTTP service: ", 0), 0u);
    ServiceOptions control;
    control.controlPort = port;
    EXPECT_NE(start(control).find("for the control port"), std::string::npos);
    ServiceOptions address;
    // A host name is refused as it stands; the text asks for an IP address.
    address.httpAddress = "station.local";
    EXPECT_EQ(start(address), "not an IP address to listen on: station.local");
    ServiceOptions half;
    // The missing key is reported although this path does not exist either, so the pair is checked
    // before a file is read.
    half.certificate = "/nonexistent/cert.pem";
    EXPECT_EQ(start(half), "TLS needs both a certificate and its key");
    // Adds the key to the options above, which gets the start past the check for a pair and on to
    // reading the certificate.
    ServiceOptions missing = half;
    missing.key = "/nonexistent/key.pem";
    EXPECT_EQ(start(missing), "cannot read a PEM certificate from /nonexistent/cert.pem");
}

// Beyond loopback: run in a network namespace made for it, where the
// address is the namespace's own; the test starts itself there.
constexpr char kNamespaceAddress[] = "198.18.0.1";

// Runs twice. The outer run finds no variable, starts this same binary under unshare with the
// variable set, and judges it by its output; the inner run finds the address there and does the
// real checks.
TEST(ServiceAccessTest, BeyondLoopbackCommandsAreTakenOnlyOverTls) {
    const char* inside = std::getenv("SERVICE_NETNS_ADDRESS");
    if (!inside) {
        testsupport::App();
        // The loopback interface of a new network namespace starts out down, so it is brought up
        // and given the address. With sh -c, the first argument after the script becomes $0, here
        // the test program, and exec puts it in the shell's place, so its exit code is the one
        // that comes back.
        const std::string script = std::string("ip link set lo up && ip addr add ") + kNamespaceAddress +
                                   "/32 dev lo && exec \"$0\" --gtest_filter=ServiceAccessTest."
                                   "BeyondLoopbackCommandsAreTakenOnlyOverTls";
        std::vector<std::string> args = {"-n", "sh", "-c", script, "/proc/self/exe"};
        // Mapped to root inside that user namespace, an ordinary user may set up the interface
        // too.
        if (::geteuid() != 0) args.insert(args.begin(), "-r");  // a user namespace of its own
        // Resolved here, because /proc/self/exe read inside the shell would name the shell.
        // readlink() adds no final zero; the zeroed array and the byte held back supply it.
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        args.back() = self;
        const ProgramRun run = RunProgram("unshare", args, {}, 120s, {{"SERVICE_NETNS_ADDRESS", kNamespaceAddress}});
        EXPECT_EQ(run.code, 0) << run.out;
        // The exit code alone is not enough: a filter that matches no test can end in 0 as well.
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        return;
    }
    testsupport::App();
    const QHostAddress address(QString::fromLatin1(inside));
    ASSERT_FALSE(address.isLoopback());

    // Without a certificate: reading only, said at the start; no token.
    ServiceOptions plain;
    plain.httpAddress = inside;
    plain.controlAddress = inside;
    plain.controlPort = 0;
    {
        ServiceBench bench(plain);
        // The clients must be pointed at the namespace's address before the first request.
        bench.http.address = bench.control.address = address;
        bench.source.Start();
        EXPECT_TRUE(bench.service.ReadingOnly());
        EXPECT_TRUE(bench.service.TokenPath().empty());
        EXPECT_NE(bench.service.StartLines().back().find("serves reading only and refuses every command"),
                  std::string::npos);
        EXPECT_EQ(Get(bench.http, "/api/v1/station").status, 200);
        const HttpAnswer refused = Post(bench.http, "/api/v1/stop", "", kToken);
        // 403 and not 401: the missing TLS is the reason given, whatever token came along.
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(Code(refused), "tls-required");
        Connection c(bench.control);
        // Three lines in one go: AUTH and START each get the refusal, hence twice below, while
        // RESULT only reads and still gets its NONE.
        c.Send("AUTH " + kToken + "\nSTART 1\nRESULT 1\n");
        const std::string refusal = "ERR tls-required this service listens beyond loopback without TLS: it serves "
                                    "reading only\n";
        EXPECT_TRUE(c.WaitFor(refusal + refusal + "NONE\n")) << c.Received();
        EXPECT_TRUE(bench.source.commands.empty());
    }
    // Control beyond loopback, HTTP on it: the service is reading only too.
    ServiceOptions mixed = ServiceBench::Loopback();
    // One address beyond loopback is enough to stop commands on both ports, even for the request
    // below, which comes in over loopback.
    mixed.controlAddress = inside;
    {
        ServiceBench bench(mixed);
        EXPECT_TRUE(bench.service.ReadingOnly());
        EXPECT_EQ(Code(Post(bench.http, "/api/v1/stop", "", kToken)), "tls-required");
    }

    // With a certificate: HTTPS only, the control port over TLS; commands
    // with the token.
    TempDir dir;
    // Makes a self-signed certificate for the address itself, valid for two days, with a key that
    // has no passphrase, so nothing has to be typed in.
    const ProgramRun made = RunProgram("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes", "-keyout", dir.At("key.pem"), "-out", dir.At("cert.pem"), "-days",
                                            "2", "-subj", "/CN=station", "-addext",
                                            std::string("subjectAltName=IP:") + inside});
    ASSERT_EQ(made.code, 0) << made.out;
    ServiceOptions tls = plain;
    tls.certificate = dir.At("cert.pem");
    tls.key = dir.At("key.pem");
    ServiceBench bench(tls);
    bench.http.address = bench.control.address = address;
    bench.source.Start();
    ASSERT_TRUE(bench.service.Tls());
    EXPECT_FALSE(bench.service.ReadingOnly());
    EXPECT_EQ(bench.service.Url(), std::string("https://") + inside + ":" + std::to_string(bench.http.port) + "/");
    const std::string token = bench.Token();
    EXPECT_EQ(Get(bench.http, "/api/v1/station").status, 200);
    EXPECT_EQ(Post(bench.http, "/api/v1/fixtures/1/start", R"({"unit":"SN1"})", token).status, 200);
    EXPECT_EQ(Post(bench.http, "/api/v1/fixtures/1/start", "", "wrong").status, 401);
    // The same address and port, only spoken to without TLS. Status 0 means that no HTTP answer
    // came.
    Where clear = bench.http;
    clear.tls = false;
    EXPECT_EQ(Get(clear, "/api/v1/station").status, 0) << "plain HTTP answered on the HTTPS port";
    Connection c(bench.control);
    ASSERT_TRUE(c.Connected());
    c.Send("AUTH " + token + "\nSTART 1 unit=SN2\n");
    EXPECT_TRUE(c.WaitFor("OK\nOK\n")) << c.Received();
    Where clearControl = bench.control;
    clearControl.tls = false;
    Connection plainControl(clearControl);
    plainControl.Send("RESULT 1\n");
    // One second without a line end is taken as no answer; the wait runs its full time when all is
    // well.
    EXPECT_FALSE(plainControl.WaitFor("\n", 1s)) << plainControl.Received();
    // The start over HTTPS and the one over the control port; the request with the wrong token
    // must not have reached the source. The log line checked next belongs to the second and names
    // its unit, its sender and the port it came by.
    ASSERT_EQ(bench.source.commands.size(), 2u);
    EXPECT_EQ(bench.source.logs[1], std::string("command START 1 (left) unit=SN2 from ") + inside + " (control port)");
    EventClient events(bench.http);
    EXPECT_TRUE(events.WaitFor("hello")) << "no event stream over TLS";
}

}  // namespace
}  // namespace servicetest
