#include "protocol/Programming.h"

#include <algorithm>
#include <string>

#include "protocol/Frames.h"
#include "protocol/Timeouts.h"

namespace protocol {
namespace {

using toolkit::clBlue;
using toolkit::clRed;

// The reader answers a block only once its check byte is in, so a "^" or
// "+" that arrived while the header and the data went out (on a real line
// that takes 135 ms) answers an earlier block: a reader's late second "^",
// say, which taken for this block's would skip a block the reader then asks
// for again. Anything else that came meanwhile ("!", noise) is the reader's
// word on this block and is kept for the block's own tests. One read's worth
// is looked at: more than that is a flood, which those tests then see.
// Returns what is kept, for the caller to put into ReplyText where the
// block's steps empty it.
std::string SendBlock(serial::TComm& comm, const BlockFrame& block) {
    Send(comm, block.header);
    Send(comm, block.data);
    std::string early(static_cast<std::size_t>(comm.ReadBufSize()), '\0');
    const int n = comm.Read(early.data(), static_cast<int>(early.size()));
    early.resize(static_cast<std::size_t>(std::max(n, 0)));
    std::erase_if(early, [](char c) { return c == kAck[0] || c == kResend[0]; });
    Send(comm, block.check);
    return early;
}

class Transfer {
public:
    Transfer(OperationScope scope, toolkit::TGauge& gauge, const image::TImage& image)
        : scope_(scope), link_(scope.link), gauge_(gauge), image_(image) {}

    void Run() {
        scope_.timer1.SetEnabled(false);
        gauge_.SetMaxValue(image_.ImageSize);
        gauge_.SetProgress(0);
        pos_ = 1;
        link_.ReplyText.clear();
        bool finalEnded = false;
        while (!finalEnded && link_.OpDone <= 0) {
            if (image_.ImageSize - pos_ > 255)
                FullBlock();
            else {
                FinalBlock();
                finalEnded = true;
            }
        }
    }

private:
    BlockFrame BlockAt(std::int32_t first, std::int32_t count) const {
        return MakeBlock(image_.Bytes(), static_cast<std::size_t>(first - 1),
                         static_cast<std::size_t>(count));
    }

    bool IsAck() const { return link_.ReplyText == kAck; }
    bool IsResend() const { return link_.ReplyText == kResend; }

    void FullBlock() {
        const BlockFrame block = BlockAt(pos_, static_cast<std::int32_t>(kBlockSize));
        for (;;) {
            link_.ReplyText = SendBlock(scope_.comm, block);
            // A resend does not restart the timer: one window covers a block
            // and all its resends.
            scope_.timer1.SetEnabled(true);
            serial::Wait(scope_.comm, nullptr, [&] {
                return !(IsAck() || IsResend() || link_.OpDone > 0 || link_.ReplyText.size() >= 2);
            });
            if (IsAck() || link_.OpDone > 0 || link_.ReplyText.size() >= 2) break;
        }
        if (IsAck()) {
            link_.ReplyText.clear();
            pos_ += static_cast<std::int32_t>(kBlockSize);
            scope_.timer1.SetEnabled(false);
            gauge_.SetProgress(pos_);
        } else if (link_.ReplyText.size() >= 2) {
            gauge_.SetProgress(0);
            link_.OpDone = 1;
            scope_.timer1.SetEnabled(false);
            serial::SetStatus(scope_.status, clRed, "Check reader connection or download file");
        }
        // Otherwise the block timed out: "TimeOut" stays, and so does the gauge.
    }

    void FinalBlock() {
        const std::int32_t rem = image_.ImageSize - pos_;
        const BlockFrame block = BlockAt(pos_, rem + 1);
        for (;;) {
            const std::string early = SendBlock(scope_.comm, block);
            scope_.timer1.SetEnabled(true);
            link_.ReplyText = early;
            serial::Wait(scope_.comm, nullptr,
                         [&] { return !(IsAck() || IsResend() || link_.OpDone > 0); });
            if (IsAck() || link_.OpDone > 0) break;
        }
        if (IsAck()) {
            pos_ = image_.ImageSize;
            gauge_.SetProgress(image_.ImageSize);
            serial::SetStatus(scope_.status, clBlue, "OK");
            link_.OpDone = 1;
        }
    }

    OperationScope scope_;
    serial::TLink& link_;
    toolkit::TGauge& gauge_;
    const image::TImage& image_;
    std::int32_t pos_ = 1;  // 1-based number of the next image byte to send
};

}  // namespace

void Program(OperationScope scope, toolkit::TGauge& gauge, const image::TImage& image) {
    serial::OperationCleanup cleanup(scope.timer1, scope.link);
    serial::TLink& link = scope.link;
    serial::ShowStatus(scope.status, clBlue, kProgrammingText);
    scope.timer1.SetInterval(IntervalOf(kProgramTimeout));
    link.ReplyText.clear();
    Send(scope.comm, ProgramRequest(image.SizeHi, image.SizeLo));
    link.OpDone = 0;
    serial::Wait(scope.comm, &scope.timer1, [&] {
        if (link.ReplyText == kAck) Transfer(scope, gauge, image).Run();
        if (link.ReplyText == kRefused) {
            serial::SetStatus(scope.status, clRed, "ERROR");
            link.OpDone = 1;
        }
        return link.OpDone <= 0;
    });
    link.OpDone = 0;
    scope.timer1.SetEnabled(false);
}

}  // namespace protocol
