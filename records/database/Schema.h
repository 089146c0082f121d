#pragma once
// The schema the tool owns in its database, in the schema "ravezo1r": a
// table per kind of record line (a unit's, a station's summary, a fixture's
// lock-out and its release), each with the line's fields as columns and the
// whole line as jsonb, unique by record_id; the stations that send to it;
// and the version table through which the tool creates and migrates it.
#include <string>

typedef struct pg_conn PGconn;

namespace records::database {

/// The schema's version this tool writes.
inline constexpr int kSchemaVersion = 1;

enum class SchemaState {
    Ready,   // created or migrated to kSchemaVersion (or found there)
    Newer,   // the database's schema is newer than this tool knows: refused
    Failed,  // the statements failed (the reason says why)
};

/// Brings the database of `connection` (blocking) to kSchemaVersion, in one
/// transaction under an advisory lock, so that two stations starting at
/// once do not both create it; the reason when it is Newer or Failed.
SchemaState Migrate(PGconn* connection, std::string& reason);

/// The one statement that inserts a batch of record lines ($1: a JSON
/// array of them, in the order written) into their tables, each idempotent
/// by record_id, and marks the station ($2 host, $3 tool, $4 job) as seen.
/// One statement is one transaction: the batch goes in whole or not at all.
const char* InsertBatchStatement();

/// The last error of `connection`'s libpq, on one line.
std::string ErrorOf(PGconn* connection);

}  // namespace records::database
