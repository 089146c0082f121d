#pragma once
// What the station shows on a terminal. On a terminal that can redraw in
// place and is at least kNarrowestTable columns wide: a header (the image,
// verify, the record file), one row per fixture (its device, state, gauge and
// counts, and under it why the last unit failed, with the hint), and the live
// totals, redrawn in place at most every kRedrawInterval; the lines that
// matter (results, errors, warnings) go above it. Otherwise plain lines, each
// with its time and the fixture ("2026-12-17T09:30:00.123Z [COM5] ..."),
// progress at most once per tenth of a transfer; quiet keeps only the
// results, errors and warnings. No line of the table is wider than the
// terminal; a line above it or in the log is whole (a long one wraps).
// Colour only on a terminal, never without the words.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "station/StationModel.h"

namespace station::terminal {

/// The table is redrawn at most this often.
inline constexpr std::chrono::milliseconds kRedrawInterval{250};
/// A terminal narrower than this gets lines, not the table.
inline constexpr int kNarrowestTable = 60;

class StationTable {
public:
    enum class Form { Table, Lines, Quiet };
    /// The table on a terminal (not TERM=dumb) of kNarrowestTable columns
    /// or more; lines otherwise; quiet lines when asked.
    static Form FormFor(bool quiet, bool terminal, const std::string& term, int columns);

    /// `columns`: the terminal's width (the table's lines are cut to it);
    /// `color`: escape sequences for colour.
    StationTable(std::ostream& out, Form form, const StationModel& model, int columns, bool color);
    StationTable(const StationTable&) = delete;
    StationTable& operator=(const StationTable&) = delete;

    /// The lines form's header (the job, the image, verify and the record
    /// file), each line with its time, printed before the station starts;
    /// the table shows its own.
    void PrintHeader();
    /// A notice of fixture `index`, as a line of the log.
    void OnNotice(std::size_t index, const Notice& notice);
    /// A line that fixture `index`'s process wrote to its standard error.
    void OnErrorLine(std::size_t index, const std::string& line);
    /// A line of the station's own (its service, a command taken), in every
    /// form, named "station".
    void OnStationLine(const std::string& line);
    /// The model changed: the table is redrawn at the next Tick.
    void Changed() { dirty_ = true; }
    /// Redraws the table when it changed (or a second passed: the clock in
    /// the totals) and the last redraw is old enough.
    void Tick(Clock::time_point now);
    /// Draws the table a last time, whatever the time.
    void Flush(Clock::time_point now);
    /// The terminal was resized: the table follows, or gives way to lines.
    void Resize(int columns);
    Form CurrentForm() const { return form_; }

    /// The lines of the table at the current width, without their newline.
    std::vector<std::string> Render(Clock::time_point now) const;

    /// Bytes of this table's output the terminal has not taken yet (a
    /// terminal stopped with Ctrl-S, a pager that stopped reading); none by
    /// default. While there are any the table is drawn later, and beyond
    /// kMostOutputWaiting a line is left out, counted, and the count said
    /// once the terminal takes output again.
    std::function<std::size_t()> Backlog = [] { return std::size_t{0}; };
    static constexpr std::size_t kMostOutputWaiting = 64 * 1024;

    /// The time a log line starts with; the clock by default.
    std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

    /// "[#########-----------]  45%": a bar of `width` cells and the percentage.
    static std::string Bar(int bytes, int max, int width);
    /// The columns a text takes on a terminal: its characters, escape
    /// sequences not counted.
    static int Columns(const std::string& text);
    /// `text` cut to `width` columns, "…" marking the cut.
    static std::string Fit(const std::string& text, int width);
    /// `text` in `width` columns keeping its end ("…by-id/usb-FTDI_A1B2-if00"),
    /// where a long path or port name tells one fixture from another.
    static std::string KeepEnd(const std::string& text, int width);

private:
    struct Layout {
        int fixture = 0, device = 0, state = 0, bar = 0, rate = 0, left = 0;
    };
    Layout LayOut() const;
    std::string Row(const Fixture& fixture, const Layout& layout) const;
    std::string Paint(const std::string& text, const char* color) const;
    void Print(std::size_t index, const std::string& text);
    void Print(const std::string& shortName, const std::string& fullName, const std::string& text);
    // Says how many lines were left out, once the terminal takes output again.
    void SayLeftOut();
    void Draw(Clock::time_point now);
    void Erase();

    std::ostream& out_;
    Form form_;
    const Form asked_;  // the form before any resize
    const StationModel& model_;
    int columns_;
    bool color_;
    bool dirty_ = true;
    std::vector<int> drawn_;  // the columns of each line of the table now on the terminal
    std::size_t leftOut_ = 0;  // lines not shown while the terminal took no output
    Clock::time_point lastDraw_{};
};

}  // namespace station::terminal
