#include "protocol/Programming.h"

#include <algorithm>
#include <string>

#include "protocol/Frames.h"
#include "protocol/Timeouts.h"

namespace protocol {
namespace {

using toolkit::clBlue;
using toolkit::clRed;

constexpr auto kBlockBytes = static_cast<std::int32_t>(kBlockSize);

// The reader answers a block only once its check byte is in, so a "^" or
// "+" that arrived while the header and the data went out (on a real line
// that takes 135 ms) answers an earlier block: a reader's late second "^",
// say, which taken for this block's would skip a block the reader then asks
// for again. Anything else that came meanwhile ("!", noise) is the reader's
// word on this block and is kept for the block's own tests. One read's worth
// is looked at: more than that is a flood, which those tests then see.
// Returns what is kept, for the caller to put into ReplyText where the
// block's steps empty it.
std::string SendBlock(LineSession& line, const BlockFrame& block) {
    serial::TComm& comm = line.Comm();
    line.Send(block.header);
    line.Send(block.data);
    std::string early(static_cast<std::size_t>(comm.ReadBufSize()), '\0');
    const int n = comm.Read(early.data(), static_cast<int>(early.size()));
    early.resize(static_cast<std::size_t>(std::max(n, 0)));
    std::erase_if(early, [](char c) { return c == kAck[0] || c == kResend[0]; });
    line.Send(block.check);
    return early;
}

// The blocks, once the reader has taken the program request.
class Transfer {
public:
    Transfer(LineSession& line, toolkit::TGauge& gauge, const image::TImage& image, const BlockCallback& onBlock)
        : line_(line), timer1_(line.Timer1()), gauge_(gauge), image_(image), onBlock_(onBlock) {}

    void Run() {
        timer1_.SetEnabled(false);
        gauge_.SetMaxValue(image_.ImageSize);
        gauge_.SetProgress(0);
        pos_ = 1;
        line_.ReplyText.clear();
        // Until the final block has ended or a block has decided the outcome.
        while (line_.OpDone <= 0) {
            if (BytesLeft() > kBlockBytes) {
                FullBlock();
            } else {
                FinalBlock();
                break;
            }
        }
    }

private:
    // From the next byte to send to the end of the image, both counted.
    std::int32_t BytesLeft() const { return image_.ImageSize - pos_ + 1; }

    BlockFrame BlockAt(std::int32_t first, std::int32_t count) const {
        return MakeBlock(image_.Bytes(), static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
    }

    bool IsAck() const { return line_.ReplyText == kAck; }
    bool IsResend() const { return line_.ReplyText == kResend; }
    bool TooMuch() const { return line_.ReplyText.size() >= 2; }

    int BlockNumber() const { return (pos_ - 1) / kBlockBytes + 1; }

    // Told once the gauge shows what the block's end made of it.
    void BlockEnded(int number, int resends, bool accepted) const {
        if (!onBlock_) return;
        onBlock_({.number = number,
                  .resends = resends,
                  .accepted = accepted,
                  .bytes = pos_ - 1,
                  .total = image_.ImageSize,
                  .percent = gauge_.PercentDone(),
                  .blocks = (image_.ImageSize + kBlockBytes - 1) / kBlockBytes,
                  .refused = !accepted && line_.ReplyText == kRefused,
                  .flooded = !accepted && TooMuch()});
    }

    void FullBlock() {
        const BlockFrame block = BlockAt(pos_, kBlockBytes);
        const int number = BlockNumber();
        int resends = 0;
        for (;; ++resends) {
            line_.ReplyText = SendBlock(line_, block);
            // A resend does not restart the timer: one window covers a block
            // and all its resends.
            timer1_.SetEnabled(true);
            line_.Wait(nullptr, [&] { return !(IsAck() || IsResend() || line_.OpDone > 0 || TooMuch()); });
            if (IsAck() || line_.OpDone > 0 || TooMuch()) break;
        }
        if (IsAck()) {
            line_.ReplyText.clear();
            pos_ += kBlockBytes;
            timer1_.SetEnabled(false);
            gauge_.SetProgress(pos_);  // the number of the next byte, not the count sent
            BlockEnded(number, resends, true);
            return;
        }
        BlockEnded(number, resends, false);
        if (TooMuch()) {
            gauge_.SetProgress(0);
            line_.OpDone = 1;
            timer1_.SetEnabled(false);
            line_.Report(clRed, kTransferFailedText);
        }
        // Otherwise the block timed out: "TimeOut" stays, and so does the gauge.
    }

    void FinalBlock() {
        const BlockFrame block = BlockAt(pos_, BytesLeft());
        const int number = BlockNumber();
        int resends = 0;
        for (;; ++resends) {
            const std::string early = SendBlock(line_, block);
            timer1_.SetEnabled(true);
            line_.ReplyText = early;
            line_.Wait(nullptr, [&] { return !(IsAck() || IsResend() || line_.OpDone > 0); });
            if (IsAck() || line_.OpDone > 0) break;
        }
        if (!IsAck()) {
            // It timed out: the transfer has failed with "TimeOut".
            BlockEnded(number, resends, false);
            return;
        }
        pos_ = image_.ImageSize + 1;
        gauge_.SetProgress(image_.ImageSize);
        BlockEnded(number, resends, true);
        line_.Report(clBlue, kOkText);
        line_.OpDone = 1;
    }

    LineSession& line_;
    toolkit::TTimer& timer1_;
    toolkit::TGauge& gauge_;
    const image::TImage& image_;
    const BlockCallback& onBlock_;
    std::int32_t pos_ = 1;  // 1-based number of the next image byte to send
};

}  // namespace

void Program(LineSession& line, toolkit::TGauge& gauge, const image::TImage& image, const BlockCallback& onBlock) {
    OperationCleanup cleanup(line);
    toolkit::TTimer& timer1 = line.Timer1();
    line.Show(clBlue, kProgrammingText);
    timer1.SetInterval(IntervalOf(kProgramTimeout), kProgramTimeoutFloor);
    line.ReplyText.clear();
    line.Send(ProgramRequest(image.SizeHi, image.SizeLo));
    line.OpDone = 0;

    // The request's wait: "^" starts the transfer, "!" refuses it, anything
    // else is left for Timer1's "TimeOut" (ReplyText is not emptied here).
    bool accepted = false;
    line.Wait(&timer1, [&] {
        if (line.ReplyText == kAck) {
            accepted = true;
            return false;
        }
        if (line.ReplyText == kRefused) {
            line.Report(clRed, kProgramErrorText);
            line.OpDone = 1;
        }
        return line.OpDone <= 0;
    });
    if (accepted) {
        Transfer(line, gauge, image, onBlock).Run();
        // A single "!" during a block is no answer the block knows: the block
        // waits for more or for its time-out, and then the request's rule
        // sees exactly "!" and turns the "TimeOut" into "ERROR".
        if (line.ReplyText == kRefused) {
            line.Report(clRed, kProgramErrorText);
            line.OpDone = 1;
        }
    }
    line.OpDone = 0;
    timer1.SetEnabled(false);
}

}  // namespace protocol
