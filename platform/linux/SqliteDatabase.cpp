#include "platform/linux/SqliteDatabase.h"

#include "platform/linux/SqliteStatement.h"
#include "platform/linux/StoreFiles.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace meterling {

namespace {

// How long a write waits for another connection's write to finish before giving up. Meterling's
// own writers wait for each other on the writers' lock first, so this meets only other programs:
// short, so that a program holding the database never stalls a refresh. Reads in WAL mode do not
// wait for writers.
constexpr int busyTimeoutMs = 250;
// What the last writes of a closing connection may wait.
constexpr int closingBusyTimeoutMs = 2'000;
// How long a write waits for Meterling's other writers, each of which holds the lock for one
// write transaction (milliseconds, a quarter of a second when another program holds the
// database); past it the write goes ahead as if it had its turn.
constexpr auto writersWait = std::chrono::seconds(10);

// The schema at each version; migrations[v] brings a database from version v to v + 1.
const char* const migrations[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS reading (
    at INTEGER NOT NULL,
    session INTEGER, session_resets INTEGER,
    week INTEGER, week_resets INTEGER,
    fable INTEGER, fable_resets INTEGER
);
CREATE INDEX IF NOT EXISTS reading_at ON reading(at);
CREATE TABLE IF NOT EXISTS alert (
    limit_name TEXT NOT NULL,
    window_resets INTEGER NOT NULL,
    threshold INTEGER NOT NULL,
    PRIMARY KEY (limit_name, window_resets, threshold)
) WITHOUT ROWID;
)sql",
    // The newest outcome of each account, whatever its kind, shared between the processes;
    // the other weekly limits and the extra usage of each reading, as JSON; its account.
    R"sql(
ALTER TABLE reading ADD COLUMN extras TEXT;
ALTER TABLE reading ADD COLUMN account TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS outcome (
    account TEXT NOT NULL PRIMARY KEY,
    at INTEGER NOT NULL,
    kind TEXT NOT NULL,
    usage TEXT,
    whole_at INTEGER
) WITHOUT ROWID;
)sql",
    // What uses the limits, per account: the newest report (Meterling's JSON form of it, and
    // when it was taken) and when a scan was last asked for, apart from the outcome row, which
    // every fetch replaces.
    R"sql(
CREATE TABLE IF NOT EXISTS behaviors (
    account TEXT NOT NULL PRIMARY KEY,
    asked_at INTEGER,
    at INTEGER,
    report TEXT
) WITHOUT ROWID;
)sql",
};
static_assert(std::size(migrations) == SqliteDatabase::schemaVersion);

// Runs `step` inside one write transaction: SQLITE_DONE when committed, else the failure's code
// (the transaction is rolled back then).
int inTransaction(sqlite3* db, const std::function<int(sqlite3*)>& step) {
    SqliteTransaction transaction(db);
    if (transaction.code() != SQLITE_OK)
        return transaction.code();
    const int code = step(db);
    return isSqliteSuccess(code) ? transaction.commit() : code;
}

} // namespace

long long storedTime(Date date) {
    const double limited = std::clamp(date.secondsSince1970, -1e14, 1e14);
    return std::llround(std::isnan(limited) ? 0.0 : limited * 1000.0);
}

Date timeFromStored(long long milliseconds) {
    return Date{static_cast<double>(milliseconds) / 1000.0};
}

// This connection's turn among Meterling's writers while it lives, unless it has it already.
class SqliteDatabase::Turn {
public:
    explicit Turn(SqliteDatabase& database)
        : database_(database), taken_(!database.inTurn_ && database.waitForTurn()) {
        if (taken_)
            database_.inTurn_ = true;
    }
    ~Turn() {
        if (!taken_)
            return;
        database_.writers_.unlock();
        database_.inTurn_ = false;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SqliteDatabase& database_;
    bool taken_;
};

SqliteDatabase::SqliteDatabase(const QString& path, Log& log, Mode mode)
    : path_(path), log_(log), mode_(mode), writers_(databaseWritersLockPath(path)) {
    open();
}

SqliteDatabase::~SqliteDatabase() {
    close();
}

void SqliteDatabase::close() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Waits until this object holds the writers' lock, or until the wait is over; true when it took
// the lock (or the lock file cannot be used: then writes go unguarded).
bool SqliteDatabase::waitForTurn() {
    const QDeadlineTimer deadline(writersWait);
    std::chrono::milliseconds pause(1);
    while (!writers_.tryLock()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(pause, deadline.remainingTimeAsDuration()));
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
    return true;
}

bool SqliteDatabase::open() {
    if (mode_ == Mode::readOnly) {
        const int opened = sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_,
                                           SQLITE_OPEN_READONLY, nullptr);
        int code = opened;
        if (opened == SQLITE_OK) {
            sqlite3_extended_result_codes(db_, 1);
            sqlite3_busy_timeout(db_, busyTimeoutMs);
            // Reading the schema is what finds out whether the file is a database at all.
            SqliteStatement tables(db_,
                                   "SELECT count(*) FROM sqlite_schema WHERE name = 'reading'");
            if (tables.next() && tables.integer(0) == 1) {
                // A file no newer version has opened yet keeps the first version's columns.
                SqliteStatement version(db_, "PRAGMA user_version");
                if (version.next())
                    version_ = static_cast<int>(version.integer(0));
                return true;
            }
            if (tables.code() == SQLITE_ROW) {
                openError_ = QStringLiteral("it holds no usage history");
                close();
                return false;
            }
            code = tables.code();
        }
        openError_ = QString::fromUtf8(sqlite3_errstr(code));
        close();
        return false;
    }
    // Making the file, setting it up and upgrading it are writes.
    const Turn turn(*this);
    QDir().mkpath(QFileInfo(path_).absolutePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int opened = sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (opened != SQLITE_OK) {
            reportFailure("open", opened);
            close();
            return false;
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, busyTimeoutMs);
        // The write-ahead log is left for the next connection instead of being folded into the
        // database at every close: a --print would otherwise pay two fsyncs for one row.
        // SQLite still checkpoints it once it grows past its threshold (1000 pages).
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        const int code = prepare();
        if (code == SQLITE_OK)
            return true;
        if (!isSqliteCorruption(code) || !moveAsideIfCorrupt(code)) {
            reportFailure("open", code);
            close();
            return false;
        }
    }
    close();
    return false;
}

int SqliteDatabase::prepare() {
    // In WAL mode, synchronous=NORMAL keeps the database consistent through a crash; a power
    // loss may cost the last readings, which is cheap next to an fsync on every refresh.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return sqlite3_extended_errcode(db_);
    int stored = 0;
    {
        SqliteStatement version(db_, "PRAGMA user_version");
        if (!version.next())
            return version.code();
        stored = static_cast<int>(version.integer(0));
    }
    if (stored >= schemaVersion) {
        if (stored > schemaVersion)
            log_.info("history: %{public}s has schema version %{public}d, newer than this "
                      "version's %{public}d; using it as it is",
                      {path_, stored, schemaVersion});
        return SQLITE_OK;
    }
    return migrate(std::max(stored, 0));
}

int SqliteDatabase::migrate(int from) {
    // In one transaction that reads the version again: of several processes starting at once,
    // one upgrades and the others find it done.
    const int code = inTransaction(db_, [&](sqlite3* db) -> int {
        {
            SqliteStatement version(db, "PRAGMA user_version");
            if (!version.next())
                return version.code();
            from = std::max(from, static_cast<int>(version.integer(0)));
        }
        for (int step = from; step < schemaVersion; ++step) {
            if (sqlite3_exec(db, migrations[step], nullptr, nullptr, nullptr) != SQLITE_OK)
                return sqlite3_extended_errcode(db);
        }
        const QByteArray set = "PRAGMA user_version=" + QByteArray::number(schemaVersion);
        if (from < schemaVersion &&
            sqlite3_exec(db, set.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_extended_errcode(db);
        return SQLITE_OK;
    });
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

bool SqliteDatabase::moveAsideIfCorrupt(int code) {
    close();
    // Another process may have moved the file aside and started a new one since this
    // connection found it corrupt: look again, on a fresh connection, before moving anything.
    sqlite3* probe = nullptr;
    bool stillCorrupt = true;
    if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &probe, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(probe, busyTimeoutMs);
        SqliteStatement check(probe, "PRAGMA quick_check(1)");
        if (check.next())
            stillCorrupt = check.bytes(0) != "ok";
    }
    sqlite3_close_v2(probe);
    if (!stillCorrupt)
        return true;
    const QString aside =
        path_ + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzzZ"));
    if (!QFile::rename(path_, aside)) {
        log_.error("history: %{public}s is damaged (%{public}s) and cannot be moved aside",
                   {path_, QString::fromUtf8(sqlite3_errstr(code))});
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path_ + QString::fromLatin1(suffix);
        if (QFile::exists(companion))
            QFile::rename(companion, aside + QString::fromLatin1(suffix));
    }
    log_.error("history: %{public}s was damaged (%{public}s); moved it to %{public}s and "
               "started a new one",
               {path_, QString::fromUtf8(sqlite3_errstr(code)), aside});
    return true;
}

void SqliteDatabase::reportFailure(const char* what, int code) {
    const bool write = qstrcmp(what, "read") != 0;
    bool& reported = write ? writeFailureReported_ : readFailureReported_;
    if (reported)
        return;
    reported = true;
    if (write && isSqliteBusy(code)) {
        log_.error("history: %{public}s is locked by another program; readings are kept until "
                   "it is free",
                   {path_});
        return;
    }
    log_.error("history: cannot %{public}s %{public}s: %{public}s",
               {QString::fromLatin1(what), path_, QString::fromUtf8(sqlite3_errstr(code))});
}

int SqliteDatabase::run(bool write, const std::function<int(sqlite3*)>& step) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!db_ && !open())
            return SQLITE_CANTOPEN;
        const int code = step(db_);
        if (isSqliteSuccess(code)) {
            // A read that works says nothing about writes: only a write clears a write failure.
            (write ? writeFailureReported_ : readFailureReported_) = false;
            return code;
        }
        if (!isSqliteCorruption(code) || attempt == 1 || mode_ == Mode::readOnly ||
            !moveAsideIfCorrupt(code)) {
            reportFailure(write ? "write to" : "read", code);
            return code;
        }
    }
    return SQLITE_CANTOPEN;
}

bool SqliteDatabase::read(const std::function<int(sqlite3*)>& step) {
    return isSqliteSuccess(run(false, step));
}

int SqliteDatabase::write(const std::function<int(sqlite3*)>& step, Wait wait) {
    if (mode_ == Mode::readOnly)
        return SQLITE_READONLY;
    const Turn turn(*this);
    const bool closing = wait == Wait::closing && db_ != nullptr;
    if (closing)
        sqlite3_busy_timeout(db_, closingBusyTimeoutMs);
    const int code = run(true, [&step](sqlite3* db) { return inTransaction(db, step); });
    if (closing && db_ != nullptr)
        sqlite3_busy_timeout(db_, busyTimeoutMs);
    return code;
}

} // namespace meterling
