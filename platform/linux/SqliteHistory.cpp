/*
 * Moves usage readings between callers and the reading table, with a queue in memory on the way
 * in. recordWith() puts a new reading at the end of unwritten_, then one write transaction runs
 * the caller's own write, if given, and inserts the whole queue. The code of that transaction
 * decides in settleUnwritten() whether the queue is kept or emptied. Old rows go in the same
 * transaction, at intervals measured by the readings' own times. Reads go straight to the database
 * and do not see readings that still wait.
 */
#include "platform/linux/SqliteHistory.h"

#include "platform/linux/SqliteStatement.h"
#include "usage/UsageJson.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

constexpr double pruneEverySeconds = 3600;
// Readings held while the database is locked by another program: about a week at the
// shortest interval; older ones go first beyond that.
constexpr std::size_t maxUnwritten = 5'000;

// Binds a limit's two columns: its percent and its reset time.
SqliteStatement& bindLimit(SqliteStatement& statement, const std::optional<Limit>& limit) {
    // An absent limit still takes both parameters; otherwise the columns bound after it would
    // shift.
    if (!limit)
        return statement.bindNull().bindNull();
    statement.bind(limit->percent);
    return limit->resetsAt ? statement.bind(storedTime(*limit->resetsAt)) : statement.bindNull();
}

// The limit in columns `column` (its percent) and `column + 1` (its reset time).
std::optional<Limit> columnLimit(const SqliteStatement& row, int column) {
    // The percent decides whether there is a limit at all; a reset time alone is not enough.
    if (row.isNull(column))
        return std::nullopt;
    Limit limit{row.integer(column), std::nullopt};
    if (!row.isNull(column + 1))
        limit.resetsAt = timeFromStored(row.integer(column + 1));
    return limit;
}

} // namespace

std::optional<Date> pruneBefore(Date at, const Usage& usage) {
    std::optional<double> earliest;
    for (const auto* limit : {&usage.session, &usage.week, &usage.fable}) {
        if (*limit && (*limit)->resetsAt && std::isfinite((*limit)->resetsAt->secondsSince1970)) {
            // With `at` 1,000,000,000 and resets at 1,000,010,000 and 1,000,500,000, `at` is the
            // earliest and the result is 965,440,000. Were the clock wrongly at 2,000,000,000, the
            // first reset would cap it and the result would be 965,450,000.
            const double reset = (*limit)->resetsAt->secondsSince1970;
            earliest = earliest ? std::min(*earliest, reset) : reset;
        }
    }
    if (!earliest || !std::isfinite(at.secondsSince1970))
        return std::nullopt;
    return Date{std::min(at.secondsSince1970, *earliest) - historyRetentionSeconds};
}

SqliteHistory::SqliteHistory(const QString& path, Log& log, SqliteDatabase::Mode mode)
    : database_(path, log, mode) {}

SqliteHistory::~SqliteHistory() {
    if (!database_.isOpen() || unwritten_.empty())
        return;
    // The destructor has no later write to leave the readings to, so it makes one last attempt
    // with the closing wait.
    settleUnwritten(database_.write([this](sqlite3* db) { return writeReadings(db); },
                                    SqliteDatabase::Wait::closing));
    if (!unwritten_.empty())
        database_.log().error("history: %{public}s is still locked by another program; "
                              "%{public}d readings were not written",
                              {database_.path(), static_cast<int>(unwritten_.size())});
}

// Inserts the readings held in unwritten_ and prunes now and then; inside a transaction.
int SqliteHistory::writeReadings(sqlite3* db) {
    SqliteStatement insert(db, "INSERT INTO reading (at, session, session_resets, week, "
                               "week_resets, fable, fable_resets, extras, account) VALUES "
                               "(?,?,?,?,?,?,?,?,?)");
    // The latest of the cutoffs that the queued readings give; one without a reset time adds none,
    // and if none has one nothing is pruned.
    std::optional<Date> cutoff;
    for (const auto& [account, reading] : unwritten_) {
        insert.bind(storedTime(reading.at));
        bindLimit(insert, reading.session);
        bindLimit(insert, reading.week);
        bindLimit(insert, reading.fable);
        const QByteArray extras = extrasJson(reading.others, reading.extraUsage);
        if (extras.isEmpty())
            insert.bindNull();
        else
            insert.bind(extras);
        // Running the insert makes the next bind() start again at the first parameter, so one
        // prepared statement serves the whole queue. The first failure ends the loop, and its code
        // goes back through the transaction to settleUnwritten().
        if (insert.bind(account.toUtf8()).run() != SQLITE_DONE)
            return insert.code();
        const std::optional<Date> before =
            pruneBefore(reading.at, Usage{reading.session, reading.week, reading.fable});
        if (before && (!cutoff || before->secondsSince1970 > cutoff->secondsSince1970))
            cutoff = before;
    }
    const double newest = unwritten_.empty() ? 0 : unwritten_.back().second.at.secondsSince1970;
    // lastPrune_ starts at -1e300, so the first write with a cutoff prunes. After a prune at
    // 10,000, a newest reading at 13,599 does not prune and one at 13,600 does. A newest reading
    // older than lastPrune_ gives a negative difference and does not prune either.
    if (cutoff && !(newest - lastPrune_ < pruneEverySeconds)) {
        // The alert claims of windows as old go with the readings.
        for (const char* sql :
             {"DELETE FROM reading WHERE at < ?", "DELETE FROM alert WHERE window_resets < ?"}) {
            SqliteStatement prune(db, sql);
            if (prune.bind(storedTime(*cutoff)).run() != SQLITE_DONE)
                return prune.code();
        }
        lastPrune_ = newest;
    }
    return SQLITE_DONE;
}

void SqliteHistory::keepUnwritten(const QString& account, const Reading& reading) {
    // Dropping the front entry before adding one keeps the queue at 5,000 at most and in order of
    // arrival.
    if (unwritten_.size() >= maxUnwritten)
        unwritten_.erase(unwritten_.begin());
    unwritten_.emplace_back(account, reading);
}

void SqliteHistory::settleUnwritten(int code) {
    // Readings wait for the next write only while another program holds the database; any
    // other failure would only fail again.
    if (!isSqliteBusy(code))
        unwritten_.clear();
}

int SqliteHistory::recordWith(const QString& account, const std::optional<Reading>& reading,
                              const std::function<int(sqlite3*)>& alongside) {
    // Returns before anything is queued, so a read-only connection does not pile up readings it
    // can never write.
    if (database_.mode() == SqliteDatabase::Mode::readOnly)
        return SQLITE_READONLY;
    // Queued before the write, so that writeReadings() finds it behind the older waiting ones and
    // a locked database leaves it in the queue.
    if (reading)
        keepUnwritten(account, *reading);
    const int code = database_.write([&](sqlite3* db) {
        // The other write goes first and sees the table without the new readings; if it fails, no
        // reading is inserted. When the database is locked only the readings are held for later:
        // `alongside` is not run again, and its caller must act on the returned code.
        const int written = alongside ? alongside(db) : SQLITE_OK;
        return isSqliteSuccess(written) ? writeReadings(db) : written;
    });
    settleUnwritten(code);
    return code;
}

void SqliteHistory::record(Date at, const Usage& usage, const QString& account) {
    recordWith(account, readingOf(at, usage), {});
}

std::vector<Reading> SqliteHistory::readings(Date from, Date to, const QString& account) {
    std::vector<Reading> result;
    // A failed read gives an empty list, not the part read before the failure.
    if (!forEachReading(from, to, account, [&result](const QString&, const Reading& reading) {
            result.push_back(reading);
        }))
        result.clear();
    return result;
}

bool SqliteHistory::forEachReading(
    Date from, Date to, const std::optional<QString>& account,
    const std::function<void(const QString&, const Reading&)>& each) {
    // Lives outside the lambda so that it outlasts one attempt; an attempt that failed before its
    // first row can still be repeated.
    bool started = false;
    return database_.read([&](sqlite3* db) {
        // A read that failed half-way is not tried again: its rows were already handed on.
        if (started)
            return SQLITE_ERROR;
        // Below version 2 constants stand in for extras and account, so columns 7 and 8 exist in
        // both queries and one loop reads either. Both ends of the range are included, and rowid
        // settles the order of readings with the same time.
        SqliteStatement select(
            db, database_.version() >= 2
                    ? "SELECT at, session, session_resets, week, week_resets, fable, fable_resets, "
                      "extras, account FROM reading WHERE at BETWEEN ?1 AND ?2 AND "
                      "(?3 IS NULL OR account = ?3) ORDER BY at, rowid"
                    : "SELECT at, session, session_resets, week, week_resets, fable, fable_resets, "
                      "NULL, '' FROM reading WHERE at BETWEEN ?1 AND ?2 AND "
                      "(?3 IS NULL OR ?3 = '') ORDER BY at, rowid");
        select.bind(storedTime(from)).bind(storedTime(to));
        // Left unbound, the third parameter is NULL and the query takes the readings of every
        // account.
        if (account)
            select.bind(account->toUtf8());
        while (select.next()) {
            started = true;
            Reading reading{timeFromStored(select.integer(0)), columnLimit(select, 1),
                            columnLimit(select, 3), columnLimit(select, 5)};
            if (!select.isNull(7))
                extrasFromJson(select.bytes(7), reading.others, reading.extraUsage);
            each(QString::fromUtf8(select.bytes(8)), reading);
        }
        return select.code();
    });
}

} // namespace meterling
