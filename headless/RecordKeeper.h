#pragma once
// The records of a run's downloads: each appended to the record file as it
// ends. A record that cannot be written is kept and tried again before each
// later one and at the end; one that never could be is printed to standard
// error as its JSON line, and the run ends with exit 3.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "records/RecordFile.h"

namespace headless {

class RecordKeeper {
public:
    /// Opens the record file; false with the reason. Without it every call
    /// below does nothing.
    bool Open(const std::string& path, std::string& reason);
    bool Active() const { return file_ != nullptr; }

    /// Appends one record line, after the ones kept from before. False when
    /// one of them is still not written.
    bool Write(const std::string& line);
    /// Tries the kept lines again; true when none is left.
    bool Retry();
    /// Records are waiting to be written: no further download should start.
    bool Behind() const { return Waiting() > 0; }
    /// How many.
    int Waiting() const { return file_ ? static_cast<int>(file_->Kept().size()) : 0; }
    /// A record was not written at once, whatever came after.
    bool EverFailed() const { return everFailed_; }
    /// The reason of the last failure.
    const std::string& Reason() const { return reason_; }

    /// At the end: tries the kept lines once more and prints the ones that
    /// still cannot be written to `err`; how many those were.
    std::size_t Close(std::ostream& err);

    /// Lines for the console: a write that failed, the file made anew.
    std::function<void(const std::string& line)> OnLine;

private:
    void Failed();

    std::unique_ptr<records::RecordFile> file_;
    bool failing_ = false;
    bool everFailed_ = false;
    std::string reason_;
};

}  // namespace headless
