#include "platform/linux/SqliteHistory.h"

#include "platform/linux/XdgDirs.h"
#include "usage/UsageJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace meterling {

namespace {

// How long a write waits for another connection's write to finish before giving up. Meterling's
// own writers wait for each other on the writers' lock first, so this meets only other programs:
// short, so that a program holding the database never stalls a refresh. Reads in WAL mode do not
// wait for writers.
constexpr int busyTimeoutMs = 250;
// How long a write waits for Meterling's other writers, each of which holds the lock for one
// write transaction (milliseconds, a quarter of a second when another program holds the
// database); past it the write goes ahead as if it had its turn.
constexpr auto writersWait = std::chrono::seconds(10);
// What the last writes of a closing connection may wait.
constexpr int closingBusyTimeoutMs = 2'000;
constexpr double pruneEverySeconds = 3600;
// Readings held while the database is locked by another program: about a week at the
// shortest interval; older ones go first beyond that.
constexpr std::size_t maxUnwritten = 5'000;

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
};
static_assert(std::size(migrations) == SqliteHistory::schemaVersion);

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares `sql`; the code is SQLITE_OK when `statement` holds it.
int prepareStatement(sqlite3* db, const char* sql, Statement& statement) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    statement.reset(raw);
    return code;
}

// Times are stored as whole milliseconds; instants past about three million years are held
// there, which keeps the conversion defined.
sqlite3_int64 toMs(Date date) {
    const double limited = std::clamp(date.secondsSince1970, -1e14, 1e14);
    return std::llround(std::isnan(limited) ? 0.0 : limited * 1000.0);
}

Date fromMs(sqlite3_int64 ms) {
    return Date{static_cast<double>(ms) / 1000.0};
}

bool isCorruption(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isBusy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isSuccess(int code) {
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
}

void bindText(sqlite3_stmt* statement, int column, const QByteArray& text) {
    sqlite3_bind_text(statement, column, text.constData(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void bindLimit(sqlite3_stmt* statement, int column, const std::optional<Limit>& limit) {
    if (limit) {
        sqlite3_bind_int64(statement, column, limit->percent);
        if (limit->resetsAt)
            sqlite3_bind_int64(statement, column + 1, toMs(*limit->resetsAt));
    }
}

std::optional<Limit> columnLimit(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    Limit limit{sqlite3_column_int64(statement, column), std::nullopt};
    if (sqlite3_column_type(statement, column + 1) != SQLITE_NULL)
        limit.resetsAt = fromMs(sqlite3_column_int64(statement, column + 1));
    return limit;
}

QByteArray columnBytes(sqlite3_stmt* statement, int column) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(statement, column)),
                      sqlite3_column_bytes(statement, column));
}

// Runs a statement to its end, throwing away rows.
int runToEnd(sqlite3_stmt* statement) {
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    return code;
}

// Runs `step` inside one write transaction; rolls back when it fails.
template <typename Step> int inTransaction(sqlite3* db, Step step) {
    int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return sqlite3_extended_errcode(db);
    code = step();
    if (isSuccess(code) && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return SQLITE_DONE;
    if (isSuccess(code))
        code = sqlite3_extended_errcode(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
}

} // namespace

QString historyDatabasePath() {
    return xdgStateHome() + QStringLiteral("/Meterling/history.sqlite");
}

QString fetchLockPath() {
    return QFileInfo(historyDatabasePath()).absolutePath() + QStringLiteral("/fetch.lock");
}

QString storeStampPath() {
    return QFileInfo(historyDatabasePath()).absolutePath() + QStringLiteral("/outcome.stamp");
}

QString historyWritersLockPath(const QString& databasePath) {
    return databasePath + QStringLiteral("-writer.lock");
}

std::optional<Date> pruneBefore(Date at, const Usage& usage) {
    std::optional<double> earliest;
    for (const auto* limit : {&usage.session, &usage.week, &usage.fable}) {
        if (*limit && (*limit)->resetsAt && std::isfinite((*limit)->resetsAt->secondsSince1970)) {
            const double reset = (*limit)->resetsAt->secondsSince1970;
            earliest = earliest ? std::min(*earliest, reset) : reset;
        }
    }
    if (!earliest || !std::isfinite(at.secondsSince1970))
        return std::nullopt;
    return Date{std::min(at.secondsSince1970, *earliest) - historyRetentionSeconds};
}

namespace {

// Holds the writers' lock while it lives, when it took it.
class WritersTurn {
public:
    WritersTurn(FileLock& lock, bool taken) : lock_(lock), taken_(taken) {}
    ~WritersTurn() {
        if (taken_)
            lock_.unlock();
    }
    WritersTurn(const WritersTurn&) = delete;
    WritersTurn& operator=(const WritersTurn&) = delete;

private:
    FileLock& lock_;
    bool taken_;
};

} // namespace

SqliteHistory::SqliteHistory(const QString& path, Log& log, Mode mode)
    : path_(path), log_(log), mode_(mode), writers_(historyWritersLockPath(path)) {
    const WritersTurn turn(writers_, mode_ == Mode::readWrite && waitForTurn());
    open();
}

SqliteHistory::~SqliteHistory() {
    if (db_ && !unwritten_.empty()) {
        sqlite3_busy_timeout(db_, closingBusyTimeoutMs);
        int code = SQLITE_OK;
        withDatabase("write to", [&](sqlite3* db) {
            return code = inTransaction(db, [&] { return writeReadings(db); });
        });
        settleUnwritten(code);
        if (!unwritten_.empty())
            log_.error("history: %{public}s is still locked by another program; %{public}d "
                       "readings were not written",
                       {path_, static_cast<int>(unwritten_.size())});
    }
    close();
}

// Waits until this object holds the writers' lock, or until the wait is over; true when it took
// the lock (or the lock file cannot be used: then writes go unguarded).
bool SqliteHistory::waitForTurn() {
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

void SqliteHistory::close() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteHistory::open() {
    if (mode_ == Mode::readOnly) {
        const int opened = sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_,
                                           SQLITE_OPEN_READONLY, nullptr);
        int code = opened;
        if (opened == SQLITE_OK) {
            sqlite3_extended_result_codes(db_, 1);
            sqlite3_busy_timeout(db_, busyTimeoutMs);
            // Reading the schema is what finds out whether the file is a database at all.
            Statement tables;
            code = prepareStatement(
                db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'reading'", tables);
            if (code == SQLITE_OK)
                code = sqlite3_step(tables.get());
            if (code == SQLITE_ROW && sqlite3_column_int(tables.get(), 0) == 1) {
                // A file no newer version has opened yet keeps the first version's columns.
                Statement version;
                if (prepareStatement(db_, "PRAGMA user_version", version) == SQLITE_OK &&
                    sqlite3_step(version.get()) == SQLITE_ROW)
                    storedVersion_ = sqlite3_column_int(version.get(), 0);
                return true;
            }
            if (code == SQLITE_ROW) {
                openError_ = QStringLiteral("it holds no usage history");
                close();
                return false;
            }
            code = sqlite3_extended_errcode(db_);
        }
        openError_ = QString::fromUtf8(sqlite3_errstr(code));
        close();
        return false;
    }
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
        if (!isCorruption(code) || !moveAsideIfCorrupt(code)) {
            reportFailure("open", code);
            close();
            return false;
        }
    }
    close();
    return false;
}

int SqliteHistory::prepare() {
    // In WAL mode, synchronous=NORMAL keeps the database consistent through a crash; a power
    // loss may cost the last readings, which is cheap next to an fsync on every refresh.
    int code = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr,
                            nullptr, nullptr);
    if (code != SQLITE_OK)
        return sqlite3_extended_errcode(db_);
    Statement version;
    if ((code = prepareStatement(db_, "PRAGMA user_version", version)) != SQLITE_OK)
        return code;
    if ((code = sqlite3_step(version.get())) != SQLITE_ROW)
        return code;
    const int stored = sqlite3_column_int(version.get(), 0);
    version.reset();
    if (stored >= schemaVersion) {
        if (stored > schemaVersion)
            log_.info("history: %{public}s has schema version %{public}d, newer than this "
                      "version's %{public}d; using it as it is",
                      {path_, stored, schemaVersion});
        return SQLITE_OK;
    }
    return migrate(std::max(stored, 0));
}

int SqliteHistory::migrate(int from) {
    // In one transaction that reads the version again: of several processes starting at once,
    // one upgrades and the others find it done.
    const int code = inTransaction(db_, [&]() -> int {
        Statement version;
        int code = prepareStatement(db_, "PRAGMA user_version", version);
        if (code != SQLITE_OK)
            return code;
        if ((code = sqlite3_step(version.get())) != SQLITE_ROW)
            return code;
        from = std::max(from, sqlite3_column_int(version.get(), 0));
        version.reset();
        for (int step = from; step < schemaVersion; ++step) {
            if (sqlite3_exec(db_, migrations[step], nullptr, nullptr, nullptr) != SQLITE_OK)
                return sqlite3_extended_errcode(db_);
        }
        const QByteArray set = "PRAGMA user_version=" + QByteArray::number(schemaVersion);
        if (from < schemaVersion &&
            sqlite3_exec(db_, set.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_extended_errcode(db_);
        return SQLITE_OK;
    });
    return code == SQLITE_DONE ? SQLITE_OK : code;
}
bool SqliteHistory::moveAsideIfCorrupt(int code) {
    close();
    // Another process may have moved the file aside and started a new one since this
    // connection found it corrupt: look again, on a fresh connection, before moving anything.
    sqlite3* probe = nullptr;
    bool stillCorrupt = true;
    if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &probe, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(probe, busyTimeoutMs);
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(probe, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            stillCorrupt =
                qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") != 0;
        sqlite3_finalize(check);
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

void SqliteHistory::reportFailure(const char* what, int code) {
    const bool write = qstrcmp(what, "read") != 0;
    bool& reported = write ? writeFailureReported_ : readFailureReported_;
    if (reported)
        return;
    reported = true;
    if (write && isBusy(code)) {
        log_.error("history: %{public}s is locked by another program; readings are kept until "
                   "it is free",
                   {path_});
        return;
    }
    log_.error("history: cannot %{public}s %{public}s: %{public}s",
               {QString::fromLatin1(what), path_, QString::fromUtf8(sqlite3_errstr(code))});
}

template <typename Step> bool SqliteHistory::withDatabase(const char* what, Step step) {
    const bool write = qstrcmp(what, "read") != 0;
    if (mode_ == Mode::readOnly && write)
        return false;
    const WritersTurn turn(writers_, write && waitForTurn());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!db_ && !open())
            return false;
        const int code = step(db_);
        if (isSuccess(code)) {
            // A read that works says nothing about writes: only a write clears a write failure.
            (write ? writeFailureReported_ : readFailureReported_) = false;
            return true;
        }
        if (!isCorruption(code) || attempt == 1 || mode_ == Mode::readOnly ||
            !moveAsideIfCorrupt(code)) {
            reportFailure(what, code);
            return false;
        }
    }
    return false;
}

// Inserts the readings held in unwritten_ and prunes now and then; inside a transaction.
int SqliteHistory::writeReadings(sqlite3* db) {
    Statement insert;
    int code = prepareStatement(db,
                                "INSERT INTO reading (at, session, session_resets, week, "
                                "week_resets, fable, fable_resets, extras, account) VALUES "
                                "(?,?,?,?,?,?,?,?,?)",
                                insert);
    if (code != SQLITE_OK)
        return code;
    std::optional<Date> cutoff;
    for (const auto& [account, reading] : unwritten_) {
        sqlite3_reset(insert.get());
        sqlite3_clear_bindings(insert.get());
        sqlite3_bind_int64(insert.get(), 1, toMs(reading.at));
        bindLimit(insert.get(), 2, reading.session);
        bindLimit(insert.get(), 4, reading.week);
        bindLimit(insert.get(), 6, reading.fable);
        if (const QByteArray extras = extrasJson(reading.others, reading.extraUsage);
            !extras.isEmpty())
            bindText(insert.get(), 8, extras);
        bindText(insert.get(), 9, account.toUtf8());
        if ((code = sqlite3_step(insert.get())) != SQLITE_DONE)
            return code;
        const std::optional<Date> before =
            pruneBefore(reading.at, Usage{reading.session, reading.week, reading.fable});
        if (before && (!cutoff || before->secondsSince1970 > cutoff->secondsSince1970))
            cutoff = before;
    }
    const double newest = unwritten_.empty() ? 0 : unwritten_.back().second.at.secondsSince1970;
    if (cutoff && !(newest - lastPrune_ < pruneEverySeconds)) {
        for (const char* sql :
             {"DELETE FROM reading WHERE at < ?", "DELETE FROM alert WHERE window_resets < ?"}) {
            Statement prune;
            if ((code = prepareStatement(db, sql, prune)) != SQLITE_OK)
                return code;
            sqlite3_bind_int64(prune.get(), 1, toMs(*cutoff));
            if ((code = runToEnd(prune.get())) != SQLITE_DONE)
                return code;
        }
        lastPrune_ = newest;
    }
    return SQLITE_DONE;
}

void SqliteHistory::keepUnwritten(const QString& account, const Reading& reading) {
    if (unwritten_.size() >= maxUnwritten)
        unwritten_.erase(unwritten_.begin());
    unwritten_.emplace_back(account, reading);
}

void SqliteHistory::record(Date at, const Usage& usage, const QString& account) {
    if (mode_ == Mode::readOnly)
        return;
    keepUnwritten(account, readingOf(at, usage));
    int code = SQLITE_OK;
    withDatabase("write to", [&](sqlite3* db) {
        return code = inTransaction(db, [&] { return writeReadings(db); });
    });
    settleUnwritten(code);
}

void SqliteHistory::settleUnwritten(int code) {
    // Readings wait for the next write only while another program holds the database; any
    // other failure would only fail again.
    if (!isBusy(code))
        unwritten_.clear();
}

std::vector<Reading> SqliteHistory::readings(Date from, Date to, const QString& account) {
    std::vector<Reading> result;
    if (!forEachReading(from, to, account, [&result](const QString&, const Reading& reading) {
            result.push_back(reading);
        }))
        result.clear();
    return result;
}

bool SqliteHistory::forEachReading(
    Date from, Date to, const std::optional<QString>& account,
    const std::function<void(const QString&, const Reading&)>& each) {
    bool started = false;
    return withDatabase("read", [&](sqlite3* db) {
        // A read that failed half-way is not tried again: its rows were already handed on.
        if (started)
            return SQLITE_ERROR;
        Statement select;
        const int prepared = prepareStatement(
            db,
            storedVersion_ >= 2
                ? "SELECT at, session, session_resets, week, week_resets, fable, fable_resets, "
                  "extras, account FROM reading WHERE at BETWEEN ?1 AND ?2 AND "
                  "(?3 IS NULL OR account = ?3) ORDER BY at, rowid"
                : "SELECT at, session, session_resets, week, week_resets, fable, fable_resets, "
                  "NULL, '' FROM reading WHERE at BETWEEN ?1 AND ?2 AND "
                  "(?3 IS NULL OR ?3 = '') ORDER BY at, rowid",
            select);
        if (prepared != SQLITE_OK)
            return prepared;
        sqlite3_bind_int64(select.get(), 1, toMs(from));
        sqlite3_bind_int64(select.get(), 2, toMs(to));
        if (account)
            bindText(select.get(), 3, account->toUtf8());
        int code;
        while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
            started = true;
            Reading reading{fromMs(sqlite3_column_int64(select.get(), 0)),
                            columnLimit(select.get(), 1), columnLimit(select.get(), 3),
                            columnLimit(select.get(), 5)};
            if (sqlite3_column_type(select.get(), 7) != SQLITE_NULL)
                extrasFromJson(columnBytes(select.get(), 7), reading.others, reading.extraUsage);
            each(QString::fromUtf8(columnBytes(select.get(), 8)), reading);
        }
        return code;
    });
}

namespace {

// The stored outcome of `account`; SQLITE_DONE when read (also when there is none).
int readOutcome(sqlite3* db, const QString& account, std::optional<Outcome>& latest) {
    latest.reset();
    Statement select;
    const int prepared = prepareStatement(
        db, "SELECT at, kind, usage, whole_at FROM outcome WHERE account = ?", select);
    if (prepared != SQLITE_OK)
        return prepared;
    bindText(select.get(), 1, account.toUtf8());
    const int code = sqlite3_step(select.get());
    if (code != SQLITE_ROW)
        return code;
    const Date at = fromMs(sqlite3_column_int64(select.get(), 0));
    const std::optional<UsageResult::Case> kind =
        outcomeKind(QString::fromUtf8(columnBytes(select.get(), 1)));
    // A row this version cannot read (a kind or a reading written by a later version) is no
    // outcome: the caller fetches one of its own.
    if (kind == UsageResult::Case::ok) {
        if (const std::optional<Usage> usage = usageFromJson(columnBytes(select.get(), 2)))
            latest = Outcome{UsageResult::ok(*usage), at};
    } else if (kind == UsageResult::Case::signedOut) {
        latest = Outcome{UsageResult::signedOut(), at};
    } else if (kind == UsageResult::Case::failed) {
        latest = Outcome{UsageResult::failed(), at};
    } else if (kind == UsageResult::Case::notFound) {
        latest = Outcome{UsageResult::notFound(), at};
    }
    if (latest && sqlite3_column_type(select.get(), 3) != SQLITE_NULL)
        latest->wholeAt = fromMs(sqlite3_column_int64(select.get(), 3));
    return SQLITE_DONE;
}

int writeOutcome(sqlite3* db, const QString& account, const Outcome& outcome) {
    Statement upsert;
    int code = prepareStatement(db,
                                "INSERT OR REPLACE INTO outcome (account, at, kind, usage, "
                                "whole_at) VALUES (?,?,?,?,?)",
                                upsert);
    if (code != SQLITE_OK)
        return code;
    bindText(upsert.get(), 1, account.toUtf8());
    sqlite3_bind_int64(upsert.get(), 2, toMs(outcome.at));
    bindText(upsert.get(), 3, outcomeName(outcome.result.kind()).toUtf8());
    if (const std::optional<Usage>& usage = outcome.result.usage())
        bindText(upsert.get(), 4, usageJson(*usage));
    if (outcome.wholeAt)
        sqlite3_bind_int64(upsert.get(), 5, toMs(*outcome.wholeAt));
    code = sqlite3_step(upsert.get());
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

} // namespace

std::vector<std::pair<QString, Outcome>> SqliteHistory::latestOutcomes() {
    std::vector<std::pair<QString, Outcome>> all;
    withDatabase("read", [&](sqlite3* db) {
        all.clear();
        Statement select;
        const int prepared = prepareStatement(db, "SELECT account FROM outcome", select);
        if (prepared != SQLITE_OK)
            return prepared;
        QStringList accounts;
        int code;
        while ((code = sqlite3_step(select.get())) == SQLITE_ROW)
            accounts << QString::fromUtf8(columnBytes(select.get(), 0));
        if (code != SQLITE_DONE)
            return code;
        for (const QString& account : accounts) {
            std::optional<Outcome> latest;
            if ((code = readOutcome(db, account, latest)) != SQLITE_DONE)
                return code;
            if (latest)
                all.emplace_back(account, *latest);
        }
        return SQLITE_DONE;
    });
    return all;
}

std::optional<Outcome> SqliteHistory::latestOutcome(const QString& account) {
    std::optional<Outcome> latest;
    withDatabase("read", [&](sqlite3* db) { return readOutcome(db, account, latest); });
    return latest;
}

bool SqliteHistory::storeOutcome(const QString& account, const Outcome& outcome) {
    if (mode_ == Mode::readOnly)
        return false;
    if (const std::optional<Usage>& usage = outcome.result.usage())
        keepUnwritten(account, readingOf(outcome.at, *usage));
    int result = SQLITE_OK;
    const bool stored = withDatabase("write to", [&](sqlite3* db) {
        return result = inTransaction(db, [&]() -> int {
                   const int code = writeOutcome(db, account, outcome);
                   return code != SQLITE_OK ? code : writeReadings(db);
               });
    });
    settleUnwritten(result);
    return stored;
}

std::optional<Outcome> SqliteHistory::storePartialReading(const QString& account, Date at,
                                                          const Usage& partial) {
    if (mode_ == Mode::readOnly)
        return std::nullopt;
    keepUnwritten(account, readingOf(at, partial));
    std::optional<Outcome> completed;
    int result = SQLITE_OK;
    const bool stored = withDatabase("write to", [&](sqlite3* db) {
        return result = inTransaction(db, [&]() -> int {
                   std::optional<Outcome> previous;
                   int code = readOutcome(db, account, previous);
                   if (code != SQLITE_DONE)
                       return code;
                   completed = completedReading(partial, at, previous);
                   if (completed && (code = writeOutcome(db, account, *completed)) != SQLITE_OK)
                       return code;
                   return writeReadings(db);
               });
    });
    settleUnwritten(result);
    return stored ? completed : std::nullopt;
}

bool SqliteHistory::claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) {
    // Stored under the names earlier versions wrote, so that their claims still count.
    const QString limit = alertLedgerName(key);
    bool claimed = false;
    const bool stored = withDatabase("write to", [&](sqlite3* db) {
        Statement insert;
        const int prepared = prepareStatement(
            db, "INSERT OR IGNORE INTO alert (limit_name, window_resets, threshold) VALUES (?,?,?)",
            insert);
        if (prepared != SQLITE_OK)
            return prepared;
        bindText(insert.get(), 1, limit.toUtf8());
        sqlite3_bind_int64(insert.get(), 2, toMs(windowResetsAt));
        sqlite3_bind_int(insert.get(), 3, threshold);
        const int code = sqlite3_step(insert.get());
        claimed = code == SQLITE_DONE && sqlite3_changes(db) == 1;
        return code;
    });
    if (stored)
        return claimed;
    // Without the database, alerts are still given once in this process.
    if (!unstoredAlerts_.insert(std::make_tuple(limit, toMs(windowResetsAt), threshold)).second)
        return false;
    const auto [latest, _] = unstoredWindows_.try_emplace(limit, windowResetsAt);
    if (latest->second.secondsSince1970 < windowResetsAt.secondsSince1970)
        latest->second = windowResetsAt;
    return true;
}

std::optional<Date> SqliteHistory::lastAlertedWindow(const AlertKey& key) {
    const QString limit = alertLedgerName(key);
    std::optional<Date> latest;
    withDatabase("read", [&](sqlite3* db) {
        Statement select;
        const int prepared = prepareStatement(
            db, "SELECT max(window_resets) FROM alert WHERE limit_name = ?", select);
        if (prepared != SQLITE_OK)
            return prepared;
        bindText(select.get(), 1, limit.toUtf8());
        const int code = sqlite3_step(select.get());
        if (code == SQLITE_ROW && sqlite3_column_type(select.get(), 0) != SQLITE_NULL)
            latest = fromMs(sqlite3_column_int64(select.get(), 0));
        return code;
    });
    const auto unstored = unstoredWindows_.find(limit);
    if (unstored != unstoredWindows_.end() &&
        (!latest || latest->secondsSince1970 < unstored->second.secondsSince1970))
        latest = unstored->second;
    return latest;
}

} // namespace meterling
