#pragma once
// A directory of the process's own under the temporary directory, for what
// Qt would otherwise keep under the user's home: the settings of its file
// dialog (history, last folder) and the runtime directory it asks for. The
// tool keeps no settings, log or history, so this goes when the tool ends.
#include <string>

namespace toolkit {

class PrivateDir {
public:
    /// Makes "$TMPDIR/<prefix>-XXXXXX" (mode 0700); Path() is empty if that fails.
    explicit PrivateDir(const std::string& prefix);
    /// Removes the directory and everything in it.
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::string& Path() const { return path_; }
    /// Removes it now (on the way out after a signal); the destructor then does nothing.
    void Remove() noexcept;

private:
    std::string path_;
};

}  // namespace toolkit
