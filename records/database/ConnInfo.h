#pragma once
// Where the station's records go beyond the file: a libpq connection string
// or URI, and the password, which never travels with it. A password in the
// connection string would show in `ps`, a job file and any line that names
// the database, so it is refused; the password comes from libpq's own
// password file (PGPASSFILE, ~/.pgpass) or a job's password file.
#include <optional>
#include <string>

namespace records::database {

/// What is wrong with `conninfo` as the station takes it (not a connection
/// string or URI, or one that holds a password), or nothing. The text never
/// repeats the connection string, so that it cannot carry a password out.
std::optional<std::string> ConnInfoProblem(const std::string& conninfo);

/// The password kept in `path`: its first line. Refused unless it is a
/// regular file (no symbolic link) of the effective user, readable and
/// writable by them alone (mode 0600 or stricter). None and the reason.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& problem);

/// A database to send to: its connection string and, from a password file,
/// its password (empty: libpq finds its own).
struct Target {
    std::string conninfo;
    std::string password;
};

}  // namespace records::database
