/*
 * Creates a uniquely named temporary directory and removes it with its contents.
 */
#include "toolkit/PrivateDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace toolkit {

PrivateDir::PrivateDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp() writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) path_ = name.data();
}

PrivateDir::~PrivateDir() { Remove(); }

void PrivateDir::Remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code form reports failure without throwing filesystem errors.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace toolkit
