#include "platform/linux/SqliteHistory.h"

#include "platform/linux/XdgDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace meterling {

namespace {

// How long a writer waits for another process's write to finish before giving up.
constexpr int busyTimeoutMs = 10'000;
constexpr double pruneEverySeconds = 3600;

const char* const schema = R"sql(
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
)sql";

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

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

bool isSuccess(int code) {
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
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

// Runs a statement to its end, throwing away rows.
int runToEnd(sqlite3_stmt* statement) {
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    return code;
}

} // namespace

QString historyDatabasePath() {
    return xdgStateHome() + QStringLiteral("/Meterling/history.sqlite");
}

SqliteHistory::SqliteHistory(const QString& path, Log& log) : path_(path), log_(log) {
    open();
}

SqliteHistory::~SqliteHistory() {
    close();
}

void SqliteHistory::close() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteHistory::open() {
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
    sqlite3_stmt* raw = nullptr;
    if ((code = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr)) != SQLITE_OK)
        return code;
    Statement version(raw);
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
    // Made (or, from later versions on, migrated) in one transaction: of several processes
    // starting at once, one does it and the others find it done.
    const QByteArray make = QByteArray("BEGIN IMMEDIATE;") + schema +
                            "PRAGMA user_version=" + QByteArray::number(schemaVersion) + ";COMMIT;";
    if (sqlite3_exec(db_, make.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        code = sqlite3_extended_errcode(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    }
    return SQLITE_OK;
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
    if (failureReported_)
        return;
    failureReported_ = true;
    log_.error("history: cannot %{public}s %{public}s: %{public}s",
               {QString::fromLatin1(what), path_, QString::fromUtf8(sqlite3_errstr(code))});
}

template <typename Step> bool SqliteHistory::withDatabase(const char* what, Step step) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!db_ && !open())
            return false;
        const int code = step(db_);
        if (isSuccess(code)) {
            failureReported_ = false;
            return true;
        }
        if (!isCorruption(code) || attempt == 1 || !moveAsideIfCorrupt(code)) {
            reportFailure(what, code);
            return false;
        }
    }
    return false;
}

void SqliteHistory::record(Date at, const Usage& usage) {
    withDatabase("write to", [&](sqlite3* db) {
        sqlite3_stmt* raw = nullptr;
        int code = sqlite3_prepare_v2(db,
                                      "INSERT INTO reading (at, session, session_resets, week, "
                                      "week_resets, fable, fable_resets) VALUES (?,?,?,?,?,?,?)",
                                      -1, &raw, nullptr);
        Statement insert(raw);
        if (code != SQLITE_OK)
            return code;
        sqlite3_bind_int64(insert.get(), 1, toMs(at));
        bindLimit(insert.get(), 2, usage.session);
        bindLimit(insert.get(), 4, usage.week);
        bindLimit(insert.get(), 6, usage.fable);
        code = sqlite3_step(insert.get());
        if (code != SQLITE_DONE)
            return code;
        if (!(at.secondsSince1970 - lastPrune_ < pruneEverySeconds)) {
            lastPrune_ = at.secondsSince1970;
            const sqlite3_int64 cutoff = toMs(Date{at.secondsSince1970 - historyRetentionSeconds});
            Statement prune;
            for (const char* sql : {"DELETE FROM reading WHERE at < ?",
                                    "DELETE FROM alert WHERE window_resets < ?"}) {
                if ((code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr)) != SQLITE_OK)
                    return code;
                prune.reset(raw);
                sqlite3_bind_int64(prune.get(), 1, cutoff);
                if ((code = runToEnd(prune.get())) != SQLITE_DONE)
                    return code;
            }
        }
        return SQLITE_DONE;
    });
}

std::vector<Reading> SqliteHistory::readings(Date from, Date to) {
    std::vector<Reading> result;
    withDatabase("read", [&](sqlite3* db) {
        result.clear();
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(
            db,
            "SELECT at, session, session_resets, week, week_resets, fable, fable_resets "
            "FROM reading WHERE at BETWEEN ? AND ? ORDER BY at, rowid",
            -1, &raw, nullptr);
        Statement select(raw);
        if (prepared != SQLITE_OK)
            return prepared;
        sqlite3_bind_int64(select.get(), 1, toMs(from));
        sqlite3_bind_int64(select.get(), 2, toMs(to));
        int code;
        while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
            result.push_back(Reading{fromMs(sqlite3_column_int64(select.get(), 0)),
                                     columnLimit(select.get(), 1), columnLimit(select.get(), 3),
                                     columnLimit(select.get(), 5)});
        }
        return code;
    });
    return result;
}

bool SqliteHistory::claimAlert(const QString& limit, Date windowResetsAt, int threshold) {
    bool claimed = false;
    const bool stored = withDatabase("write to", [&](sqlite3* db) {
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(
            db, "INSERT OR IGNORE INTO alert (limit_name, window_resets, threshold) VALUES (?,?,?)",
            -1, &raw, nullptr);
        Statement insert(raw);
        if (prepared != SQLITE_OK)
            return prepared;
        const QByteArray name = limit.toUtf8();
        sqlite3_bind_text(insert.get(), 1, name.constData(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 2, toMs(windowResetsAt));
        sqlite3_bind_int(insert.get(), 3, threshold);
        const int code = sqlite3_step(insert.get());
        claimed = code == SQLITE_DONE && sqlite3_changes(db) == 1;
        return code;
    });
    if (stored)
        return claimed;
    // Without the database, alerts are still given once in this process.
    const auto key = std::make_tuple(limit, toMs(windowResetsAt), threshold);
    if (!unstoredAlerts_.insert(key).second)
        return false;
    const auto [latest, _] = unstoredWindows_.try_emplace(limit, windowResetsAt);
    if (latest->second.secondsSince1970 < windowResetsAt.secondsSince1970)
        latest->second = windowResetsAt;
    return true;
}

std::optional<Date> SqliteHistory::lastAlertedWindow(const QString& limit) {
    std::optional<Date> latest;
    withDatabase("read", [&](sqlite3* db) {
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(
            db, "SELECT max(window_resets) FROM alert WHERE limit_name = ?", -1, &raw, nullptr);
        Statement select(raw);
        if (prepared != SQLITE_OK)
            return prepared;
        const QByteArray name = limit.toUtf8();
        sqlite3_bind_text(select.get(), 1, name.constData(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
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
