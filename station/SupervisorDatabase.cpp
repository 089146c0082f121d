// The supervisor's database: every line the record file took goes on to the
// spool beside it, and the sink sends the spool to PostgreSQL from the event
// loop. The record file stays the station's truth: the database follows it,
// never the other way, and never delays a fixture.
#include <libpq-fe.h>

#include <memory>
#include <ostream>

#include "ravezo1r/Version.h"
#include "records/database/ConnInfo.h"
#include "records/database/Schema.h"
#include "records/database/Sink.h"
#include "records/database/Spool.h"
#include "station/Supervisor.h"

namespace station {

namespace db = records::database;

/// At the station's end the database gets at most this long to take what
/// waits; the rest waits in the spool for the next start.
inline constexpr std::chrono::milliseconds kDatabaseFinishWait{2000};

bool Supervisor::AppendRecord(const std::string& line, std::string& reason) {
    std::vector<std::string> lines = record_->Kept();
    lines.push_back(line);
    const bool written = record_->Append(line, reason);
    Spool(lines, lines.size() - record_->Kept().size());
    return written;
}

bool Supervisor::RetryRecord(std::string& reason) {
    const std::vector<std::string> lines = record_->Kept();
    const bool written = record_->Retry(reason);
    Spool(lines, lines.size() - record_->Kept().size());
    return written;
}

// Only what reached the record file, in its order.
void Supervisor::Spool(const std::vector<std::string>& lines, std::size_t written) {
    if (!spool_ || written == 0) return;
    for (std::size_t i = 0; i < written && i < lines.size(); ++i) {
        std::string reason;
        // A spool that cannot be written keeps the line in memory: the
        // database still gets it from this process, the record file has it.
        if (!spool_->Append(lines[i], reason)) StationLine(reason);
    }
    if (sink_) sink_->Wake();
    DatabaseChanged();
}

bool Supervisor::OpenDatabase(std::string& problem) {
    if (!options_.database) return true;
    if (!options_.record) {
        problem = "a database needs the record file: a record waits there and in its spool until the database has it";
        return false;
    }
    if (const auto wrong = db::ConnInfoProblem(*options_.database)) {
        problem = *wrong;
        return false;
    }
    if (options_.databasePasswordFile) {
        const auto password = db::ReadPasswordFile(*options_.databasePasswordFile, problem);
        if (!password) return false;
        databasePassword_ = *password;
    }
    spool_ = db::Spool::Open(*options_.record, problem);
    if (!spool_) return false;
    // A database it can reach is checked now: one of a newer schema is
    // refused before anything is sent. One it cannot reach is no reason to
    // stop a shift: the records wait in the spool.
    PGconn* connection = db::OpenConnection(db::Target{*options_.database, databasePassword_});
    std::unique_ptr<PGconn, decltype(&PQfinish)> owned(connection, PQfinish);
    if (PQstatus(connection) != CONNECTION_OK) {
        databaseStartProblem_ = db::ErrorOf(connection);
    } else {
        std::string reason;
        switch (db::Migrate(connection, reason)) {
            case db::SchemaState::Ready: break;
            case db::SchemaState::Newer: problem = "the database is refused: " + reason; return false;
            case db::SchemaState::Failed: databaseStartProblem_ = reason; break;
        }
    }
    model_->SetDatabase(DatabaseFigures{!databaseStartProblem_.empty(), static_cast<int>(spool_->Waiting().size()),
                                        databaseStartProblem_});
    return true;
}

void Supervisor::StartDatabase() {
    if (!spool_ || sink_) return;
    sink_ = std::make_unique<db::Sink>(db::Target{*options_.database, databasePassword_}, *spool_,
                                       db::StationFacts{HostName(), kToolVersion, job_});
    sink_->OnChange = [this] { DatabaseChanged(); };
    if (!spool_->Waiting().empty())
        StationLine("database: " + std::to_string(spool_->Waiting().size()) +
                    " records from before wait in the spool " + spool_->Path() + ": sent first" +
                    (spool_->CaughtUp() ? " (" + std::to_string(spool_->CaughtUp()) +
                                              " of them found in the record file after the spool's last)"
                                        : std::string()));
    if (!databaseStartProblem_.empty()) {
        databaseAwaySaid_ = true;
        StationLine("database away: " + databaseStartProblem_ + "; records wait in the spool " + spool_->Path());
    }
    sink_->Start();
}

// Said once each time it goes away and once when it is back.
void Supervisor::DatabaseChanged() {
    if (!spool_ || !model_) return;
    const bool away = sink_ ? sink_->Current() == db::Sink::State::Away : !databaseStartProblem_.empty();
    const int waiting = static_cast<int>(spool_->Waiting().size());
    if (sink_ && away && !databaseAwaySaid_) {
        databaseAwaySaid_ = true;
        StationLine("database away: " + sink_->Problem() + "; records wait in the spool " + spool_->Path());
    } else if (sink_ && sink_->Current() == db::Sink::State::Up && databaseAwaySaid_) {
        databaseAwaySaid_ = false;
        StationLine("database reached again: " + std::to_string(waiting) + " records waiting are sent");
    }
    DatabaseFigures figures{away, waiting, sink_ && away ? sink_->Problem() : databaseStartProblem_};
    if (model_->Database() != figures) {
        model_->SetDatabase(figures);
        if (OnChange) OnChange();
    }
}

void Supervisor::FinishDatabase(std::ostream& out) {
    if (!sink_) return;
    sink_->Drain(kDatabaseFinishWait);
    if (const std::size_t waiting = spool_->Waiting().size())
        out << "database: " << waiting << " records wait in the spool " << spool_->Path() << " for the next start\n";
}

void Supervisor::StationLine(const std::string& line) {
    if (OnStationLine) OnStationLine(line);
}

}  // namespace station
