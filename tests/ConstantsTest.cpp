// Every time-out and status text of the tool, and its title, pinned as the literals the
// operator and the reader know, so that a wrong constant or a lost blank
// fails here; every other test uses the constants.
#include <gtest/gtest.h>

#include "form/Title.h"
#include "protocol/StatusTexts.h"
#include "protocol/Timeouts.h"
#include "sequence/AutoDownload.h"
#include "sequence/LoadFile.h"

namespace {

using std::chrono::milliseconds;

// Each constant is converted to whole milliseconds when the table is built. A constant declared in
// seconds still fits, so 3 s is compared as 3000, while a finer unit such as microseconds would
// not compile, because chrono refuses an implicit conversion that could lose digits.
TEST(ConstantsTest, TimeOutsAndPauses) {
    const struct {
        const char* name;
        milliseconds value;
        long expected;
    } rows[] = {
        {"erase", protocol::kEraseTimeout, 3000},
        {"blank check", protocol::kBlankCheckTimeout, 3000},
        {"checksum", protocol::kChecksumTimeout, 6000},
        {"revision", protocol::kRevisionTimeout, 1000},
        {"nine", protocol::kNineTimeout, 1000},
        {"program request and each block", protocol::kProgramTimeout, 20000},
        {"probe", protocol::kProbeTimeout, 1000},
        {"boot loader answer", protocol::kBootLoaderTimeout, 500},
        {"pause after \":\"", protocol::kBootLoaderPause, 1000},
        {"pause after completion", protocol::kCompletionPause, 1000},
        {"continue prompt", protocol::kContinuePromptDelay, 2000},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each wrong value, and the
    // streamed name tells which row it was.
    for (const auto& row : rows) EXPECT_EQ(row.value.count(), row.expected) << row.name;
    // This is a plain count, not a duration, so it stands outside the table.
    EXPECT_EQ(protocol::kProbeTries, 3);
}

// The comparison is by character and respects case and blanks: "Error" and "ERROR" are two
// different texts, and the blank at the end of the kFailA text counts, as do the two after
// "fail.".
TEST(ConstantsTest, StatusTexts) {
    const struct {
        const char* constant;
        const char* expected;
    } rows[] = {
        {protocol::kTimeOutText, "TimeOut"},
        {protocol::kOkText, "OK"},
        {protocol::kErrorText, "Error"},
        {protocol::kProgramErrorText, "ERROR"},
        {protocol::kEraseText, "Erase system program..."},
        {protocol::kBlankCheckText, "Blank checking..."},
        {protocol::kChecksumText, "Checksum verifying..."},
        {protocol::kRevisionText, "Reader Reving..."},
        {protocol::kProgrammingText, "Firmware downloading..."},
        {protocol::kTransferFailedText, "Check reader connection or download file"},
        {protocol::kPushBootModeText, "Push Boot Mode button"},
        {sequence::kProbingText, "Baud rate detecting..."},
        {sequence::kEnteringBootText, "Entering boot mode..."},
        {sequence::kFailA, "Com port selection fail.  Check reader connection "},
        {sequence::kFailB, "Download Fail. Check reader connection or download file"},
        {sequence::kComplete, "Download Complete"},
        {sequence::kContinueCaption, "Continue?"},
        {sequence::kContinueText, "Yes: Download again with the same F/W\r\n\r\nNo:  Exit."},
        {sequence::kFileSizeError, "File size error"},
        {sequence::kOpenFileError, "Open File Error"},
        {sequence::kInitialFileName, "TVK*.bin"},
        {sequence::kImageFilter, "Binary File(*bin)|*bin"},
        {kApplicationTitle, "ZIZODU1Z"},
    };
    // EXPECT_STREQ compares the characters. EXPECT_EQ on two const char* would compare addresses,
    // which says nothing about the text. A failure prints both strings, so the rows need no name.
    for (const auto& row : rows) EXPECT_STREQ(row.constant, row.expected);
}

}  // namespace
