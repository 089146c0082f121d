/*
 * Appends record lines through a RecordFile and reports through OnLine when writing starts to fail
 * and when it works again. failing_ follows the present state and is cleared by a success, while
 * everFailed_ stays set once a write has failed.
 */
#include "headless/RecordKeeper.h"

#include <ostream>

namespace headless {

bool RecordKeeper::Open(const std::string& path, std::string& reason) {
    file_ = records::RecordFile::Open(path, reason);
    if (!file_) return false;
    file_->OnReopened = [this](const std::string& notice) {
        if (OnLine) OnLine("warning: " + notice);
    };
    return true;
}

void RecordKeeper::Failed() {
    everFailed_ = true;
    // Said once when writing starts to fail, not again at every try.
    if (!failing_ && OnLine) OnLine("error: cannot write the record file " + file_->Path() + ": " + reason_);
    failing_ = true;
}

bool RecordKeeper::Write(const std::string& line) {
    // Without a record file there is nothing to lose, so this counts as success.
    if (!file_) return true;
    if (!file_->Append(line, reason_)) {
        Failed();
        return false;
    }
    if (failing_ && OnLine) OnLine("the record file " + file_->Path() + " takes records again");
    failing_ = false;
    return true;
}

bool RecordKeeper::Retry() {
    if (!file_ || file_->Kept().empty()) return true;
    if (!file_->Retry(reason_)) {
        Failed();
        return false;
    }
    if (failing_ && OnLine) OnLine("the record file " + file_->Path() + " takes records again");
    failing_ = false;
    return true;
}

std::size_t RecordKeeper::Close(std::ostream& err) {
    // Retry() is also true when no file was opened, so file_ is not null below this line.
    if (Retry()) return 0;
    // Not lost for good: whoever reads standard error still has it.
    for (const std::string& line : file_->Kept()) err << line;
    err.flush();
    return file_->Kept().size();
}

}  // namespace headless
