// The command line's accepted and refused forms.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

using cli::Action;

struct Form {
    std::vector<std::string> args;
    Action action;
    std::string port = "";
    int repeat = 1;
    std::string problem = "";  // the start of the one-line usage error
};

TEST(CommandLineTest, AcceptedAndRefusedForms) {
    const Form forms[] = {
        {{}, Action::Window},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"--list-ports"}, Action::ListPorts},
        {{"--port", "COM4", "--file", "a.bin"}, Action::Download, "COM4"},
        {{"--port=COM4", "--file=a.bin"}, Action::Download, "COM4"},
        {{"-p", "/dev/ttyUSB0", "-f", "a.bin", "-r", "3"}, Action::Download, "/dev/ttyUSB0", 3},
        {{"--port", "COM1", "--file", "a.bin", "--repeat", "1000000"}, Action::Download, "COM1", 1000000},
        {{"--port", "COM1", "--file", "a.bin", "-t", "-"}, Action::Download, "COM1"},
        {{"--bogus"}, Action::Usage, "", 1, "Unknown option 'bogus'"},
        {{"--port", "COM1", "--repeat", "none"}, Action::Usage, "", 1, "--repeat takes a whole number"},
        {{"--port", "COM1", "--file", "a", "--repeat", "0"}, Action::Usage, "", 1, "--repeat takes"},
        {{"--port", "COM1", "--file", "a", "--repeat", "1000001"}, Action::Usage, "", 1, "--repeat takes"},
        {{"--port", "COM1"}, Action::Usage, "", 1, "a headless download needs both --port and --file"},
        {{"--file", "a", "--port"}, Action::Usage, "", 1, "Missing value after '--port'"},
        {{"--port", "COM1", "--port", "COM2", "--file", "a"}, Action::Usage, "", 1, "--port is given more than once"},
        {{"--list-ports", "--port", "COM1"}, Action::Usage, "", 1, "--list-ports takes no other option"},
        {{"extra"}, Action::Usage, "", 1, "unexpected argument 'extra'"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form.args));
        const cli::Request request = cli::Parse(form.args);
        EXPECT_EQ(request.action, form.action) << request.problem;
        if (form.action == Action::Download) {
            EXPECT_EQ(request.download.port, form.port);
            EXPECT_EQ(request.download.file, "a.bin");
            EXPECT_EQ(request.download.repeat, form.repeat);
        }
        if (form.action == Action::Usage) {
            EXPECT_EQ(request.problem.rfind(form.problem, 0), 0u) << request.problem;
            EXPECT_EQ(request.problem.find('\n'), std::string::npos);
        }
    }
}

TEST(CommandLineTest, APathIsPassedOnByteForByte) {
    const std::string path = "/tmp/TVK_\xE9\xC3\xA9.bin";  // not all of it UTF-8
    const cli::Request request = cli::Parse({"--port", "COM1", "--file", path});
    EXPECT_EQ(request.download.file, path);
}

}  // namespace
