/*
 * Keeps the database's tables and the statement that fills them. Migrate comes first on a
 * connection: in one transaction it takes a lock, reads the version found, and creates the tables
 * when there is none. After that, the statement from InsertBatchStatement sorts a batch of JSON
 * lines into the unit, summary, lockout and release tables and marks the station as seen. ErrorOf
 * turns libpq's message into one line, here and for the history.
 */
#include "records/database/Schema.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

namespace records::database {

namespace {

// Version 1. Times are timestamptz from the lines' UTC texts; every table
// keeps the line whole in `line`, so a field added later is never lost.
constexpr const char* kCreate = R"sql(
CREATE SCHEMA IF NOT EXISTS ravezo1r;
CREATE TABLE ravezo1r.unit_records (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  record_id text NOT NULL UNIQUE,
  time timestamptz, "end" timestamptz, seconds double precision,
  host text, port text, device text, label text, unit text, serial bigint,
  image text, size bigint, checksum text, sha256 text,
  result text, failed_step text, status text, reason text, verified boolean,
  blocks integer, resends integer, tool text, job text, job_sha256 text, operator text,
  line jsonb NOT NULL);
CREATE INDEX unit_records_unit ON ravezo1r.unit_records (unit);
CREATE INDEX unit_records_serial ON ravezo1r.unit_records (serial);
CREATE INDEX unit_records_job ON ravezo1r.unit_records (job, time);
CREATE INDEX unit_records_time ON ravezo1r.unit_records (time);
CREATE INDEX unit_records_result ON ravezo1r.unit_records (result, time);
CREATE TABLE ravezo1r.summaries (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  record_id text NOT NULL UNIQUE,
  time timestamptz, "end" timestamptz, host text, tool text, job text, job_sha256 text, operator text,
  units integer, passed integer, failed integer, interrupted integer, exit integer,
  line jsonb NOT NULL);
CREATE INDEX summaries_job ON ravezo1r.summaries (job, time);
CREATE TABLE ravezo1r.lockouts (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  record_id text NOT NULL UNIQUE,
  time timestamptz, host text, fixture text, port text, label text, failures integer,
  job text, operator text, line jsonb NOT NULL);
CREATE INDEX lockouts_time ON ravezo1r.lockouts (time);
CREATE TABLE ravezo1r.releases (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  record_id text NOT NULL UNIQUE,
  time timestamptz, host text, fixture text, port text, label text, by text, locked_since timestamptz,
  job text, operator text, line jsonb NOT NULL);
CREATE INDEX releases_time ON ravezo1r.releases (time);
CREATE TABLE ravezo1r.stations (
  host text NOT NULL, job text NOT NULL, tool text, last_seen timestamptz NOT NULL,
  PRIMARY KEY (host, job));
INSERT INTO ravezo1r.schema_version (version) VALUES (1);
)sql";

// Sorts lines by which key they hold, whatever its value: a line with none of the three marks is a
// unit record. The ordinality keeps the batch's order, so new ids are handed out in it. It is all
// one statement, so a line that fails, such as one without a record_id or with a time that does
// not cast, stores nothing of the batch. A record_id already stored is skipped, so a batch can be
// sent again after a lost answer.
constexpr const char* kInsert = R"sql(
WITH batch AS (
  SELECT e.line, e.n FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS e(line, n)),
units AS (
  INSERT INTO ravezo1r.unit_records (record_id, time, "end", seconds, host, port, device, label, unit, serial,
      image, size, checksum, sha256, result, failed_step, status, reason, verified, blocks, resends, tool, job,
      job_sha256, operator, line)
  SELECT line->>'record_id', (line->>'time')::timestamptz, (line->>'end')::timestamptz,
      (line->>'seconds')::double precision, line->>'host', line->>'port', line->>'device', line->>'label',
      line->>'unit', (line->>'serial')::bigint, line->>'image', (line->>'size')::bigint, line->>'checksum',
      line->>'sha256', line->>'result', line->>'failed_step', line->>'status', line->>'reason',
      (line->>'verified')::boolean, (line->>'blocks')::integer, (line->>'resends')::integer, line->>'tool',
      line->>'job', line->>'job_sha256', line->>'operator', line
  FROM batch WHERE NOT (line ? 'summary' OR line ? 'lockout' OR line ? 'release') ORDER BY n
  ON CONFLICT (record_id) DO NOTHING RETURNING 1),
summaries AS (
  INSERT INTO ravezo1r.summaries (record_id, time, "end", host, tool, job, job_sha256, operator, units, passed,
      failed, interrupted, exit, line)
  SELECT line->>'record_id', (line->>'time')::timestamptz, (line->>'end')::timestamptz, line->>'host',
      line->>'tool', line->>'job', line->>'job_sha256', line->>'operator', (line->>'units')::integer,
      (line->>'passed')::integer, (line->>'failed')::integer, (line->>'interrupted')::integer,
      (line->>'exit')::integer, line
  FROM batch WHERE line ? 'summary' ORDER BY n
  ON CONFLICT (record_id) DO NOTHING RETURNING 1),
lockouts AS (
  INSERT INTO ravezo1r.lockouts (record_id, time, host, fixture, port, label, failures, job, operator, line)
  SELECT line->>'record_id', (line->>'time')::timestamptz, line->>'host', line->>'fixture', line->>'port',
      line->>'label', (line->>'failures')::integer, line->>'job', line->>'operator', line
  FROM batch WHERE line ? 'lockout' ORDER BY n
  ON CONFLICT (record_id) DO NOTHING RETURNING 1),
releases AS (
  INSERT INTO ravezo1r.releases (record_id, time, host, fixture, port, label, by, locked_since, job, operator, line)
  SELECT line->>'record_id', (line->>'time')::timestamptz, line->>'host', line->>'fixture', line->>'port',
      line->>'label', line->>'by', (line->>'locked_since')::timestamptz, line->>'job', line->>'operator', line
  FROM batch WHERE line ? 'release' ORDER BY n
  ON CONFLICT (record_id) DO NOTHING RETURNING 1),
station AS (
  INSERT INTO ravezo1r.stations (host, job, tool, last_seen) VALUES ($2, $4, $3, now())
  ON CONFLICT (host, job) DO UPDATE SET tool = EXCLUDED.tool, last_seen = EXCLUDED.last_seen RETURNING 1)
SELECT (SELECT count(*) FROM units) + (SELECT count(*) FROM summaries) + (SELECT count(*) FROM lockouts) +
       (SELECT count(*) FROM releases) + 0 * (SELECT count(*) FROM station)
)sql";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The result frees itself, also when the caller drops it. Several statements in one string run in
// order and stop at the first error, and the result is that of the last one run.
Result Exec(PGconn* connection, const char* sql) { return Result(PQexec(connection, sql), PQclear); }

// Commands such as BEGIN and queries that return rows report success differently, so both count. A
// null result, as when memory runs out, reads as a fatal error and gives false.
bool Ok(const Result& result) {
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

// libpq's messages end in a newline and may span several lines: "a\nb\n" becomes "a b", fit for a
// single line of output.
std::string ErrorOf(PGconn* connection) {
    std::string text = connection ? PQerrorMessage(connection) : "out of memory";
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Call it with no transaction open: it begins its own, and each way out ends in COMMIT or
// ROLLBACK. PostgreSQL rolls back table creation too, so a failure halfway leaves no partial
// schema, and the next call starts from the same state.
SchemaState Migrate(PGconn* connection, std::string& reason) {
    const auto failed = [&](const char* what) {
        // The reason is taken before the ROLLBACK, since the next command on the connection
        // replaces its error message.
        reason = std::string(what) + ": " + ErrorOf(connection);
        Exec(connection, "ROLLBACK");
        return SchemaState::Failed;
    };
    if (!Ok(Exec(connection, "BEGIN"))) return failed("cannot begin the schema's check");
    // One station at a time creates or migrates (the key: "ravezo1r").
    if (!Ok(Exec(connection, "SELECT pg_advisory_xact_lock(7266437501)"))) return failed("cannot lock the schema");
    // Runs on every call, hence IF NOT EXISTS. The lock above is held until the transaction ends;
    // without it, two stations creating the same names at once could collide even so.
    if (!Ok(Exec(connection, "CREATE SCHEMA IF NOT EXISTS ravezo1r; CREATE TABLE IF NOT EXISTS ravezo1r.schema_version "
                             "(version integer PRIMARY KEY, applied timestamptz NOT NULL DEFAULT now())")))
        return failed("cannot create the schema's version table");
    // A version table just created has no rows, so max is null and coalesce makes it 0, the sign
    // that nothing is there yet.
    const Result version = Exec(connection, "SELECT coalesce(max(version), 0) FROM ravezo1r.schema_version");
    if (!Ok(version) || PQntuples(version.get()) != 1) return failed("cannot read the schema's version");
    const int found = std::atoi(PQgetvalue(version.get(), 0, 0));
    if (found > kSchemaVersion) {
        // Releases the lock and leaves a newer schema as it was. The reason needs nothing from the
        // connection, so it can be built afterwards.
        Exec(connection, "ROLLBACK");
        reason = "the database's schema is version " + std::to_string(found) + ", newer than this tool's " +
                 std::to_string(kSchemaVersion) + ": a newer ravezo1r wrote it";
        return SchemaState::Newer;
    }
    // Each version's statements from the one found; only version 1 so far.
    if (found < 1 && !Ok(Exec(connection, kCreate))) return failed("cannot create the schema");
    // The creation script records version 1 as its last statement, so the tables and their version
    // appear together: a new database goes from 0 to 1, and the next call finds 1 and skips the
    // script. Each statement above is checked by itself because PostgreSQL answers COMMIT after a
    // failed statement by rolling back, without an error.
    if (!Ok(Exec(connection, "COMMIT"))) return failed("cannot commit the schema");
    return SchemaState::Ready;
}

// Takes four parameters: $1 the lines as a JSON array, $2 the host, $3 the tool, $4 the job; host
// and job must not be null. It returns one number, the lines newly stored: five lines of which two
// were there already give 3. The station's row is multiplied by 0 and so never counted. An empty
// array gives 0 but still updates the station's last_seen.
const char* InsertBatchStatement() { return kInsert; }

}  // namespace records::database
