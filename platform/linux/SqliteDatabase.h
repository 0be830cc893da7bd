#pragma once

#include "platform/Log.h"
#include "platform/linux/FileLock.h"
#include "usage/Usage.h"

#include <QString>
#include <functional>
#include <optional>

struct sqlite3;

namespace meterling {

/// `date` as the database stores a time: whole milliseconds since 1970, instants past about
/// three million years held there (which keeps the conversion defined).
long long storedTime(Date date);
/// The time a stored value of storedTime names.
Date timeFromStored(long long milliseconds);

/// The SQLite file every Meterling process of the user shares, on one connection: the usage
/// history, the newest outcome of each account (with its newest report of what uses the limits)
/// and the alert ledger (SqliteHistory, SqliteOutcomeStore and SqliteAlertLedger work on its
/// tables). WAL mode lets several processes write at once without losing a row. Meterling's writers
/// take turns (databaseWritersLockPath), waiting for each other ten seconds at most; beyond that a
/// write waits for another connection's write a quarter of a second at most, so that another
/// program holding the database (a sqlite3 shell in a transaction) never stalls the caller. A
/// corrupt file is moved aside to `<path>.corrupt-<UTC time>` and a new one started; a database
/// that cannot be opened, read or written is logged once (until it works again) and otherwise
/// ignored. Use it from one thread at a time.
class SqliteDatabase {
public:
    /// The schema version kept in `PRAGMA user_version`.
    static constexpr int schemaVersion = 3;

    enum class Mode {
        /// Made and upgraded as needed, written and read.
        readWrite,
        /// Only read: nothing is made, upgraded, moved or written; see openError().
        readOnly,
    };

    /// How long a write waits for another program that holds the database.
    enum class Wait {
        /// A quarter of a second.
        brief,
        /// Two seconds: the last write of a connection about to close.
        closing,
    };

    /// Opens (making the folder and the file as needed, in readWrite mode) the database at `path`.
    SqliteDatabase(const QString& path, Log& log, Mode mode = Mode::readWrite);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// The file's path.
    const QString& path() const { return path_; }
    /// The log failures go to.
    Log& log() const { return log_; }
    Mode mode() const { return mode_; }
    /// Whether the database is open.
    bool isOpen() const { return db_ != nullptr; }
    /// Why the database could not be opened (read-only mode), e.g. "file is not a database".
    const std::optional<QString>& openError() const { return openError_; }
    /// The schema version of the file: schemaVersion, but in read-only mode the version a file
    /// that no newer Meterling has opened yet still has.
    int version() const { return version_; }

    /// Runs `step` on the connection (opened again first when it was closed) and returns whether
    /// it worked: `step` returns an SQLite code, a success being SQLITE_OK, SQLITE_ROW or
    /// SQLITE_DONE. On a damaged file, the file is moved aside and `step` runs once more on a new
    /// one (a step that must not run twice returns a failure then).
    bool read(const std::function<int(sqlite3*)>& step);
    /// Runs `step` in one write transaction in this process's turn among Meterling's writers, as
    /// read() runs it; returns SQLITE_DONE when it was committed, else the code of the failure
    /// (isSqliteBusy: another program holds the database). In read-only mode nothing runs and
    /// the code is SQLITE_READONLY.
    int write(const std::function<int(sqlite3*)>& step, Wait wait = Wait::brief);

private:
    class Turn;

    bool open();
    int prepare();
    int migrate(int from);
    void close();
    bool moveAsideIfCorrupt(int code);
    void reportFailure(const char* what, int code);
    int run(bool write, const std::function<int(sqlite3*)>& step);
    bool waitForTurn();

    QString path_;
    Log& log_;
    Mode mode_;
    // Held around each write: Meterling's writers wait for each other here, not in SQLite.
    FileLock writers_;
    bool inTurn_ = false;
    sqlite3* db_ = nullptr;
    std::optional<QString> openError_;
    int version_ = schemaVersion;
    bool readFailureReported_ = false;
    bool writeFailureReported_ = false;
};

} // namespace meterling
