/*
 * Runs a throwaway PostgreSQL server through shell commands and queries it with libpq. The
 * constructor makes the folder, hands it to postgres, writes the password file, runs initdb and
 * then Start, in that order because each step uses the one before. Start and Stop can be called in
 * turn on the same data, with running_ keeping track.
 */
#include "tests/support/PgServer.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace testsupport {

namespace {
constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
}

PgServer::PgServer() {
    // An array, not a literal, since mkdtemp writes the final name over the X's.
    char folder[] = "/tmp/ravezo1r-pg-XXXXXX";
    if (!::mkdtemp(folder)) {
        problem_ = "no scratch folder";
        return;
    }
    folder_ = folder;
    const passwd* postgres = ::getpwnam("postgres");
    // mkdtemp leaves the folder open to its owner alone, so postgres must own it before initdb can
    // create data inside.
    if (!postgres || ::chown(folder_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
        problem_ = "no postgres user to run the server as";
        return;
    }
    {
        // The temporary stream closes at the end of the statement, so the password is on file
        // before initdb reads it.
        std::ofstream(folder_ + "/pw") << password_ << '\n';
    }
    if (::chown((folder_ + "/pw").c_str(), postgres->pw_uid, postgres->pw_gid) != 0) problem_ = "cannot hand over";
    if (!Run(std::string("runuser -u postgres -- ") + kBin + "initdb -D " + folder_ + "/data -U postgres -E UTF8 " +
             "--no-sync --auth-local=scram-sha-256 --auth-host=scram-sha-256 --pwfile=" + folder_ + "/pw"))
        return;
    Start();
}

PgServer::~PgServer() {
    Stop();
    // folder_ is empty when mkdtemp failed, and then there is nothing to remove.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PgServer::Run(const std::string& command) {
    const std::string log = folder_ + "/commands.log";
    // The log is appended to, so a failure's problem_ also carries the output of earlier commands.
    if (std::system((command + " >>" + log + " 2>&1").c_str()) == 0) return true;
    std::ifstream in(log);
    problem_ = command + " failed: " + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
}

bool PgServer::Start() {
    if (running_) return true;
    // -w makes pg_ctl wait, up to 60 seconds, until the server is up, so a query may follow at
    // once. The escaped quotes keep the server's options together as one argument of -o.
    running_ = Run(std::string("runuser -u postgres -- ") + kBin + "pg_ctl -D " + folder_ + "/data -l " + folder_ +
                   "/server.log -w -t 60 -o \"-c listen_addresses='' -c unix_socket_directories=" + folder_ +
                   " -c fsync=off\" start");
    return running_;
}

bool PgServer::Stop() {
    if (!running_) return true;
    // A failed stop leaves running_ true, so Stop can be tried again.
    running_ = !Run(std::string("runuser -u postgres -- ") + kBin + "pg_ctl -D " + folder_ + "/data -m fast -w -t 60 stop");
    return !running_;
}

std::string PgServer::ConnInfo() const { return "host=" + folder_ + " dbname=postgres user=postgres"; }

std::vector<std::vector<std::string>> PgServer::Query(const std::string& sql) const {
    // r is declared after c and so cleared before the connection is finished. PQfinish is due even
    // when connecting failed.
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb((ConnInfo() + " password=" + password_).c_str()),
                                                   PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) return {{std::string("error: ") + PQerrorMessage(c.get())}};
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    // A statement without a result set ends in PGRES_COMMAND_OK and gives no rows, unlike an
    // error, which gives one.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return {{std::string("error: ") + PQerrorMessage(c.get())}};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r.get()); ++j) row.emplace_back(PQgetvalue(r.get(), i, j));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace testsupport
