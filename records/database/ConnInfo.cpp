/*
 * Checks the two things a station is given to reach its database: the connection string, parsed by
 * libpq without connecting, and the file that holds the password. Both functions report a problem
 * as a sentence to show, and neither puts the password into it.
 */
#include "records/database/ConnInfo.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace records::database {

std::optional<std::string> ConnInfoProblem(const std::string& conninfo) {
    // Checked first because libpq takes an empty string as valid and would use its defaults.
    if (conninfo.empty()) return "the database's connection string is empty";
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        // libpq's own text names the option it did not take, never a value.
        std::string why = error ? error : "out of memory";
        // The message was copied above, so libpq's buffer can go now.
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return "the database's connection string is not one libpq reads: " + why;
    }
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owned(options, PQconninfoFree);
    // The array ends at an entry with a null keyword. The parse fills in only what the string
    // itself holds, so a password from the environment is not found here.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            return "the database's connection string holds a password: it would show in ps and in the job; "
                   "keep it in the password file (PGPASSFILE, ~/.pgpass, or a job's \"database_password_file\")";
    return std::nullopt;
}

// `problem` must come in empty: it is also the sign of failure after the checks, so old text in it
// would turn a good read into none.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& problem) {
    // O_NONBLOCK keeps a FIFO from hanging the open. The checks below use the descriptor, so they
    // apply to the very file that is read, even if the path is replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot read the database password file " + path + ": " +
                  (errno == ELOOP ? std::string("a symbolic link, which is not followed") : std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0) {
        problem = "cannot read the database password file " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "the database password file " + path + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        problem = "the database password file " + path + " is not this user's own";
    } else if ((st.st_mode & 0077) != 0) {
        // Any bit for group or others refuses the file: 0640 leaves 0040 under the mask, while
        // 0600 and 0400 leave nothing.
        problem = "the database password file " + path + " may be read by others: make it mode 0600";
    } else if (st.st_size > 4096) {
        problem = "the database password file " + path + " is larger than a password";
    } else {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) problem = "cannot read the database password file " + path + ": " + std::strerror(errno);
    }
    ::close(fd);
    if (!problem.empty()) return std::nullopt;
    // Without a newline, find gives npos and the whole text stays. "abc\r\nnote" becomes "abc\r"
    // here and "abc" below.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        problem = "the database password file " + path + " is empty";
        return std::nullopt;
    }
    return text;
}

}  // namespace records::database
