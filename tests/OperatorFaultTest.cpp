// Faults an operator can run into at the window: the adapter gone when the
// continue prompt is answered, an image path that is no file, a file name
// that is not ASCII.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLineEdit>
#include <atomic>
#include <thread>

#include "sequence/AutoDownload.h"
#include "sequence/LoadFile.h"
#include "tests/AppFixture.h"
#include "tests/support/Faults.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using OperatorFaultTest = AppTest;

// Unplugged while "Continue?" waited: Yes cannot open the port again. The
// operator must be left able to choose another port or to leave.
TEST_F(OperatorFaultTest, YesAfterTheAdapterWentAwayLeavesTheToolAsAFailedStepDoes) {
    testsupport::ScaledTimers scale(4);
    Load(testsupport::Pattern(300));
    dialogs->OnMessageBox = [this](const toolkit::MessageBoxRequest& box) {
        if (box.buttons != toolkit::TMsgButtons::YesNo) return toolkit::TModalResult::Ok;
        reader->HangUp();
        return toolkit::TModalResult::Yes;
    };
    form->Button1.Click();
    ASSERT_EQ(form->Panel3.Caption(), sequence::kComplete);
    ASSERT_TRUE(testsupport::RunUntil([&] { return dialogs->Boxes().size() >= 2; }, 10s));

    EXPECT_EQ(dialogs->Boxes()[0].caption, sequence::kContinueCaption);
    const toolkit::MessageBoxRequest& error = dialogs->Boxes()[1];
    EXPECT_EQ(error.caption, kApplicationTitle);
    EXPECT_EQ(error.text, "Error accessing specified device (Error: 2) ");
    ExpectIdleAfterFailure(sequence::kFailB);
    EXPECT_FALSE(form->Closed());
}

// The kinds of path that have no size of their own.
struct PathCase {
    const char* name;
    std::function<std::string(const std::string& dir)> make;
    const char* boxText;  // nullptr: red "File size error" and no box
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ImagePathTest : public AppTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ImagePathTest, APathThatIsNoFileIsRefusedWithoutBeingOpened) {
    const PathCase& c = GetParam();
    const Bytes good = testsupport::Pattern(300);
    Load(good, "TVK_good.bin");
    const std::string path = c.make(dir.Path());

    // A FIFO opened for reading lets a writer that waits for one go on.
    std::atomic<bool> writerIn{false};
    std::thread writer;
    struct stat info {};
    const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    if (fifo) writer = std::thread([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        writerIn = true;
        if (fd >= 0) ::close(fd);
    });

    dialogs->SetNextFileName(path);
    form->BitBtn1.Click();
    if (fifo) {
        testsupport::RunFor(300ms);
        EXPECT_FALSE(writerIn) << "the FIFO was opened";
        const int release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (release >= 0) ::close(release);
    }

    if (c.boxText) {
        ASSERT_EQ(dialogs->Boxes().size(), 1u);
        EXPECT_EQ(dialogs->Boxes()[0].text, c.boxText);
    } else {
        EXPECT_TRUE(dialogs->Boxes().empty());
        EXPECT_EQ(form->Panel3.Caption(), sequence::kFileSizeError);
        EXPECT_EQ(form->Panel3.FontColor(), toolkit::clRed);
        EXPECT_TRUE(form->Panel3.Visible());
    }
    // The image loaded before stays.
    EXPECT_EQ(form->Edit1.Text(), "TVK_good.bin");
    EXPECT_EQ(form->Image.ImageSize, 300);
    EXPECT_TRUE(form->Button1.Enabled());
}

std::string MakeFifo(const std::string& dir) {
    const std::string path = dir + "/TVK_fifo.bin";
    ::mkfifo(path.c_str(), 0600);
    return path;
}

std::string MakeSocket(const std::string& dir) {
    const std::string path = dir + "/TVK_sock.bin";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);  // the node stays
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImagePathTest,
    ::testing::Values(PathCase{"fifo", MakeFifo, nullptr}, PathCase{"socket", MakeSocket, nullptr},
                      PathCase{"character_device", [](const std::string&) { return std::string("/dev/null"); }, nullptr},
                      PathCase{"directory", [](const std::string& d) { return d; }, "File access denied."}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

// Names are shown as the file system's encoding gives them.
TEST_F(OperatorFaultTest, AFileNameThatIsNotAsciiIsShownAsItReads) {
    Load(testsupport::Pattern(10), "TVK_\xC3\xA9.bin");
    const auto* edit = qobject_cast<QLineEdit*>(form->Edit1.Widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString::fromUtf8("TVK_\xC3\xA9.bin"));
    EXPECT_EQ(form->Edit1.Text(), "TVK_\xC3\xA9.bin");
}

}  // namespace
