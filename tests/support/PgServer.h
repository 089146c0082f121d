#pragma once
// A PostgreSQL server of the test's own: initdb and pg_ctl of Debian's
// PostgreSQL 15, run as the postgres user (they refuse root) in a scratch
// folder of its own, listening on a Unix socket in that folder only, with
// password authentication (SCRAM) for its superuser. Stopped and removed
// when it goes.
#include <string>
#include <vector>

namespace testsupport {

class PgServer {
public:
    /// Initialises and starts it; Problem() says why when it could not.
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Start();
    bool Stop();
    /// "" when it runs as it should.
    const std::string& Problem() const { return problem_; }
    /// A connection string to it without the password.
    std::string ConnInfo() const;
    const std::string& Password() const { return password_; }
    /// The rows of `sql` (each column as text, "" for null); a failed
    /// statement gives one row: {"error: ..."}.
    std::vector<std::vector<std::string>> Query(const std::string& sql) const;

private:
    bool Run(const std::string& command);

    std::string folder_;
    std::string password_ = "Tz9-kq4-Wm1-station";
    std::string problem_;
    bool running_ = false;
};

}  // namespace testsupport
