#pragma once
// The automatic download behind "Auto Run" and the "Continue?" prompt.
#include <functional>
#include <vector>

#include "protocol/LineSession.h"
#include "protocol/Programming.h"
#include "sequence/DownloadObserver.h"
#include "toolkit/Controls.h"
#include "toolkit/Timer.h"

namespace sequence {

/// What the download touches. The steps are the form's own handlers, so the
/// download runs the very operations that the service buttons run.
struct DownloadScope {
    protocol::LineSession& line;  // Comm1, Timer2 for probes and pauses, Panel3
    toolkit::TTimer& timer3;      // the continue prompt
    toolkit::TGauge& gauge;
    toolkit::TAnimate& busy;            // Animate1
    toolkit::TSpeedButton& exitButton;  // SpeedButton1
    toolkit::TComboBox& portList;       // ComboBox1
    toolkit::TRadioGroup& portGroup;    // RadioGroup1
    toolkit::TButton& loadFile;         // BitBtn1
    toolkit::TButton& autoRun;          // Button1
    toolkit::TPanel& servicePanel;      // Panel2
    std::vector<toolkit::TButton*> serviceButtons;  // BitBtn2 ... BitBtn6
    std::function<void()> erase;       // BitBtn2Click
    std::function<void()> blankCheck;  // BitBtn3Click
    std::function<void()> program;     // BitBtn4Click
    std::function<void()> appMode;     // Button2Click
    /// Verify the download against the reader's checksum before "Download
    /// Complete" (the tool started with --verify), with this step.
    const bool& verify;
    std::function<void()> verifyStep;
    /// Ask the reader for its revision after the programming and the verify,
    /// before it is switched to application mode (a job's "read_revision"),
    /// with this step; part of the completion step, and never its failure.
    const bool& readRevision;
    std::function<void()> revisionStep;
    /// Hears what the download does; none for the window.
    DownloadObserver* observer = nullptr;
};

/// The programming step's block callback: the blocks go to `observer`
/// (nothing without one).
protocol::BlockCallback BlockForwarder(DownloadObserver* observer);
/// The verify step's reply callback, likewise.
std::function<void(const std::string& reply, bool matches)> VerifyForwarder(DownloadObserver* observer);
/// The revision step's reply callback, likewise.
std::function<void(const std::string& reply)> RevisionForwarder(DownloadObserver* observer);

inline constexpr const char* kProbingText = "Baud rate detecting...";
inline constexpr const char* kEnteringBootText = "Entering boot mode...";
inline constexpr const char* kFailA = "Com port selection fail.  Check reader connection ";
inline constexpr const char* kFailB = "Download Fail. Check reader connection or download file";
inline constexpr const char* kComplete = "Download Complete";
inline constexpr const char* kContinueCaption = "Continue?";
inline constexpr const char* kContinueText = "Yes: Download again with the same F/W\r\n\r\nNo:  Exit.";

/// "Auto Run": probe the line, enter the boot loader, erase, blank check,
/// program, verify and read the reader's revision when asked to, switch the reader to application mode, arm the continue prompt.
/// A serial error after the port was opened is shown in its error box, and
/// the tool is then left as a failed step leaves it: port closed, controls
/// back.
void AutoDownload(DownloadScope& scope);

/// The continue prompt: Yes runs `again` (the same image and port), No runs
/// `exit` (the tool ends). When the port cannot be opened again, its error
/// box is shown and the tool is left as a failed step leaves it.
void ContinuePrompt(DownloadScope& scope, const std::function<void()>& again,
                    const std::function<void()>& exit);

}  // namespace sequence
