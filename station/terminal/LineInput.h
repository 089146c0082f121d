#pragma once
// Lines typed (or sent by a barcode scanner, which types the label and
// Enter) on a descriptor, read as they come on the event loop: each whole
// line, without its line end, to OnLine. A line longer than kMostInputLine
// is dropped whole, and said as such. The end of the input stops the reading.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace station::terminal {

inline constexpr std::size_t kMostInputLine = 4096;

class LineInput : public QObject {
    Q_OBJECT
public:
    /// Reads `fd` (not owned; made non-blocking).
    explicit LineInput(int fd, QObject* parent = nullptr);
    ~LineInput() override;

    std::function<void(const std::string& line)> OnLine;
    /// A line was longer than kMostInputLine: dropped.
    std::function<void()> OnTooLong;

private:
    void Read();

    int fd_;
    std::string pending_;
    bool dropping_ = false;  // in a line too long, until its end
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace station::terminal
