#pragma once
// A simulated Tavik reader on a pseudo-terminal. It owns the master side and
// serves it in a thread of its own; the tool opens the slave (SlavePath(), or
// a link made with Link()) through its real serial port code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

/// What the reader recognises on the line.
enum class Request {
    Probe,       // "m"
    BootLoader,  // 09 00 02 42 4C 05
    Erase,       // 09 00 02 45 53 1D
    BlankCheck,  // 09 00 02 42 43 0A
    Checksum,    // 09 00 02 43 53 1B
    Revision,    // 09 00 04 52 45 00 50 4A
    AppMode,     // 09 00 02 52 53 0A
    Program,     // 09 00 05 50 52 47 hi lo c
    Block,       // 06 n data x
    Nine,        // "9"
    Leave,       // "L"
    Unknown,     // a frame or byte the reader does not know
};
const char* RequestName(Request request);

/// How the reader answers one request (or one block). Unset fields keep the
/// reader's normal behaviour.
struct Behaviour {
    /// Answer this instead (may be "", "!", "^^", noise ...).
    std::optional<std::string> reply;
    /// Answer this late, counted from the request's last byte.
    std::chrono::microseconds delay{0};
    /// Do not answer at all.
    bool silent = false;
    /// For blocks: answer "+" this many times before the normal answer.
    int plusCount = 0;
    /// For blocks: answer "+" every time.
    bool plusForever = false;
    /// For blocks: take the block and answer "^", but keep its first byte
    /// inverted (memory that goes bad where the block protocol cannot see).
    bool storeWrong = false;
    /// Close the master after this many bytes of the request (0 = as soon as
    /// it starts; its full length = after its last byte, before answering).
    std::optional<int> hangUpAfter;
    /// Send this as well, followUpDelay after the answer: a second, late "^"
    /// (a reader that answered twice), the real answer after noise, ... It
    /// does not hold back the answers to later requests, which may overtake
    /// it, as on a line where the late byte comes from a reader's buffer.
    std::string followUp;
    std::chrono::microseconds followUpDelay{0};
    /// Start the flood (SetFlood) when this request has arrived, on top of
    /// its answer: a reader that runs wild in the middle of a step.
    bool flood = false;
};

/// One byte the reader received, with the time it was on the line.
struct RxByte {
    std::uint8_t value;
    std::chrono::steady_clock::time_point at;
};

/// One request the reader parsed, with the answer it sent.
struct Exchange {
    Request request;
    std::vector<std::uint8_t> bytes;           // the frame as received (trailing 0x00 not included)
    std::string answer;                        // what it sent back ("" when nothing)
    std::chrono::steady_clock::time_point at;  // time of the frame's last byte
    /// For a block: its number, 0-based from the last program request (a
    /// block sent again after "+" keeps it); -1 for every other request.
    int block = -1;
    /// For the application-mode request (a download's end): what program
    /// memory held as the download wrote it (from address 0 through the
    /// last byte written), its size and SHA-256 in lower-case hex.
    std::optional<std::size_t> storedSize;
    std::string storedSha256;
};

struct Options {
    /// Emulate a 19200-baud line: every byte takes 10 bit times in each
    /// direction, scheduled on a line clock (no drift over a long run).
    bool lineRate = false;
    int baud = 19200;
    std::string revision = "TAVIK BOOT LOADER REV 2.07 SIM";  // more than 23 characters
    std::string nineAnswer = "TVK-9";
    /// Program memory starts blank (erased); false makes the first blank check fail.
    bool startBlank = true;
};

class ReaderSim {
public:
    explicit ReaderSim(Options options = {});
    /// Stops the thread, closes the master and removes a link it made.
    ~ReaderSim();
    ReaderSim(const ReaderSim&) = delete;
    ReaderSim& operator=(const ReaderSim&) = delete;

    /// The slave device of the current pseudo-terminal, e.g. /dev/pts/7.
    std::string SlavePath() const;
    /// Makes path a symbolic link to the slave (replacing one that exists).
    /// The link goes while the reader is hung up (as a device node goes
    /// with an unplugged adapter) and comes back, at the new slave, with
    /// Replug.
    void Link(const std::string& path);

    /// How to answer the next requests of this kind (all of them, until changed,
    /// across hang-ups and replugs). A behaviour changes only what is sent
    /// back: an erase answered "!" still erases, a block answered "^^" is
    /// still taken. Only the "+" of plusCount/plusForever means "not taken".
    void Set(Request request, Behaviour behaviour);
    /// How to answer block number n (0-based, counted from the last program
    /// request); overrides Set(Request::Block, ...) for that block.
    void SetBlock(int n, Behaviour behaviour);
    /// Back to normal answers for everything.
    void ResetBehaviours();
    /// Writes bytes to the tool at once (stale bytes, floods ...); at line
    /// rate they queue behind the answers on the emulated line. Ignored while
    /// hung up.
    void Inject(const std::string& bytes);
    /// Sends bytes without end, as fast as the line carries them, until stopped.
    /// The byte is '~', none of the reader's answers. Without line rate it
    /// fills the pty as far as it takes bytes and then waits for POLLOUT.
    void SetFlood(bool on);

    /// Closes the master now: the tool's side sees the device hang up, and
    /// the link is removed (so does a hang-up that a behaviour asks for).
    void HangUp();
    /// After a hang-up: a fresh pseudo-terminal; a link made earlier is
    /// pointed at it. Memory, records and behaviours are kept; a frame cut
    /// off by the hang-up is dropped and block mode is left. Called without
    /// a hang-up, it hangs up first.
    void Replug();
    bool HungUp() const;
    /// A fresh unit in place of the one served (see UnitPlayer): program
    /// memory as a new reader's (blank unless Options::startBlank is false),
    /// block mode and a frame in progress dropped. The line, the records and
    /// the behaviours stay.
    void NewUnit();

    /// Everything received so far, in order. At line rate the bytes inside a
    /// frame are recorded together when its last byte (or a hang-up point)
    /// is due, each with its own time on the line.
    std::vector<RxByte> Received() const;
    std::vector<std::uint8_t> ReceivedBytes() const;
    std::vector<Exchange> Exchanges() const;
    void ClearRecords();
    /// Waits (bounded) until at least count bytes were received; true if so.
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    /// Waits (bounded) until at least count exchanges were recorded; true if so.
    bool WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const;
    /// Waits (bounded) until the reader has dealt with everything it was sent
    /// and has nothing left to send, and has stayed so for `quiet` (counted
    /// from the call at the earliest, so it always takes that long): no byte
    /// unread on the line, none waiting for its time on the emulated line, no
    /// answer or late follow-up queued, no flood. A frame that is still
    /// incomplete does not keep it busy (only its bytes' arrival does). True
    /// if so. Records read once after this are the whole story of what the
    /// tool sent before the call; two reads while the reader is busy may
    /// disagree with each other.
    bool WaitIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;

    /// How late bytes went to the tool against their time on the emulated
    /// line (the write to the master after the byte's due time), over every
    /// write so far; all zero without line rate.
    struct Lateness {
        std::size_t writes = 0;
        std::chrono::microseconds median{0};
        std::chrono::microseconds p99{0};  // 99 % of the writes were at most this late
        std::chrono::microseconds worst{0};
    };
    Lateness OutputLateness() const;

    /// The program memory as the accepted blocks wrote it.
    std::vector<std::uint8_t> Memory() const;
    /// termios of the line as the tool set it (read on the master). A pty's
    /// driver forces CS8 and no parity, so dataBits is always 8 and parity
    /// always false there, whatever the tool asked for.
    struct LineSettings {
        unsigned long speed;  // e.g. 19200
        int dataBits;
        bool parity;
        bool twoStopBits;
        bool raw;      // no CR/LF translation, no echo, not canonical
        bool xonXoff;  // IXON or IXOFF set
        bool rtsCts;   // CRTSCTS set
    };
    /// Throws std::runtime_error while the line is hung up.
    LineSettings Line() const;

    /// Receives one human-readable line per exchange, hang-up and replug
    /// (for reader-sim's output). Called from the serving thread without the
    /// sim's lock held; it may call back into the sim, but not destroy it.
    void SetLog(std::function<void(const std::string&)> log);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
