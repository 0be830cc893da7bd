/*
 * Keeps the latest outcome and the latest report of each account, and lets processes agree on who
 * scans next. Outcomes are written through SqliteHistory::recordWith(), so the outcome row and its
 * reading are committed together; reports and scan claims use the database's own write. Reads put
 * an outcome and its report together from two tables, leaving the report out for files older than
 * version 3. The functions that take a raw connection return SQLite codes, so they can run inside
 * a read or write whose lambda passes the code on.
 */
#include "platform/linux/SqliteOutcomeStore.h"

#include "platform/linux/SqliteStatement.h"
#include "usage/BehaviorsJson.h"
#include "usage/UsageJson.h"

#include <QJsonDocument>

#include <QStringList>
#include <sqlite3.h>

namespace meterling {

namespace {

// The version that added the behaviors table: a file a read-only connection finds older has none.
constexpr int behaviorsVersion = 3;

// The newest report of what uses the limits of `account`; SQLITE_DONE when read (also when
// there is none, or none this version can read).
int readBehaviors(sqlite3* db, const QString& account, std::optional<BehaviorsReport>& report) {
    report.reset();
    // A claim can create a row that has only asked_at, so a row without a report counts as no
    // report here.
    SqliteStatement select(db, "SELECT at, report FROM behaviors WHERE account = ? AND at IS NOT "
                               "NULL AND report IS NOT NULL");
    // No row ends the step with SQLITE_DONE, which is the code for a successful read; a failure
    // returns its own code.
    if (!select.bind(account.toUtf8()).next())
        return select.code();
    const QJsonDocument json = QJsonDocument::fromJson(select.bytes(1));
    if (const std::optional<Behaviors> behaviors =
            behaviorsFromJson(json.object(), meterlingBehaviorsNames))
        report = BehaviorsReport{*behaviors, timeFromStored(select.integer(0))};
    return SQLITE_DONE;
}

// When the newest report of `account` was taken and its last scan asked for; SQLITE_DONE when
// read.
int readScanTimes(sqlite3* db, const QString& account, std::optional<Date>& reportAt,
                  std::optional<Date>& askedAt) {
    reportAt.reset();
    askedAt.reset();
    SqliteStatement select(db, "SELECT at, asked_at FROM behaviors WHERE account = ?");
    if (!select.bind(account.toUtf8()).next())
        return select.code();
    // Either time can be missing: claimBehaviors() may insert a row before there is a report, and
    // storeBehaviors() inserts one without asked_at.
    if (!select.isNull(0))
        reportAt = timeFromStored(select.integer(0));
    if (!select.isNull(1))
        askedAt = timeFromStored(select.integer(1));
    return SQLITE_DONE;
}

// The stored outcome of `account`; SQLITE_DONE when read (also when there is none).
int readOutcome(sqlite3* db, const QString& account, std::optional<Outcome>& latest) {
    latest.reset();
    SqliteStatement select(db, "SELECT at, kind, usage, whole_at FROM outcome WHERE account = ?");
    if (!select.bind(account.toUtf8()).next())
        return select.code();
    const Date at = timeFromStored(select.integer(0));
    // A name that is not known leaves `kind` empty, which equals none of the cases below, so
    // `latest` stays empty.
    const std::optional<UsageResult::Case> kind = outcomeKind(QString::fromUtf8(select.bytes(1)));
    // A row this version cannot read (a kind or a reading written by a later version) is no
    // outcome: the caller fetches one of its own.
    if (kind == UsageResult::Case::ok) {
        if (const std::optional<Usage> usage = usageFromJson(select.bytes(2)))
            latest = Outcome{UsageResult::ok(*usage), at};
    } else if (kind == UsageResult::Case::signedOut) {
        latest = Outcome{UsageResult::signedOut(), at};
    } else if (kind == UsageResult::Case::failed) {
        latest = Outcome{UsageResult::failed(), at};
    } else if (kind == UsageResult::Case::notFound) {
        latest = Outcome{UsageResult::notFound(), at};
    }
    if (latest && !select.isNull(3))
        latest->wholeAt = timeFromStored(select.integer(3));
    return SQLITE_DONE;
}

// The same with the account's report, where the file has them.
int readOutcomeAndBehaviors(sqlite3* db, int version, const QString& account,
                            std::optional<Outcome>& latest) {
    if (const int code = readOutcome(db, account, latest); code != SQLITE_DONE)
        return code;
    // The report is handed out as part of an outcome, so without one it is not looked up. The
    // version check keeps the query away from a file that lacks the table, where preparing it
    // would fail.
    if (!latest || version < behaviorsVersion)
        return SQLITE_DONE;
    return readBehaviors(db, account, latest->behaviors);
}

// Replaces the whole row, so usage and whole_at are bound to NULL when absent and nothing of the
// previous outcome remains. The report in `outcome.behaviors` is not written here;
// storeBehaviors() does that.
int writeOutcome(sqlite3* db, const QString& account, const Outcome& outcome) {
    SqliteStatement upsert(db, "INSERT OR REPLACE INTO outcome (account, at, kind, usage, "
                               "whole_at) VALUES (?,?,?,?,?)");
    upsert.bind(account.toUtf8())
        .bind(storedTime(outcome.at))
        .bind(outcomeName(outcome.result.kind()).toUtf8());
    if (const std::optional<Usage>& usage = outcome.result.usage())
        upsert.bind(usageJson(*usage));
    else
        upsert.bindNull();
    if (outcome.wholeAt)
        upsert.bind(storedTime(*outcome.wholeAt));
    else
        upsert.bindNull();
    return upsert.run();
}

} // namespace

std::vector<std::pair<QString, Outcome>> SqliteOutcomeStore::latestOutcomes() {
    std::vector<std::pair<QString, Outcome>> all;
    history_.database().read([&](sqlite3* db) {
        // Cleared at the start of each attempt, so that a repeated read does not list accounts
        // twice.
        all.clear();
        QStringList accounts;
        {
            // The names are collected first and this statement is finalized at the end of the
            // block, before the queries for each account begin.
            SqliteStatement select(db, "SELECT account FROM outcome");
            while (select.next())
                accounts << QString::fromUtf8(select.bytes(0));
            if (select.code() != SQLITE_DONE)
                return select.code();
        }
        for (const QString& account : accounts) {
            std::optional<Outcome> latest;
            if (const int code =
                    readOutcomeAndBehaviors(db, history_.database().version(), account, latest);
                code != SQLITE_DONE)
                return code;
            // An account whose row could not be understood is left out; it does not end the
            // listing.
            if (latest)
                all.emplace_back(account, *latest);
        }
        return SQLITE_DONE;
    });
    return all;
}

// An empty result means no stored outcome, one that could not be understood, or a failed read; the
// caller cannot tell which.
std::optional<Outcome> SqliteOutcomeStore::latestOutcome(const QString& account) {
    std::optional<Outcome> latest;
    history_.database().read([&](sqlite3* db) {
        return readOutcomeAndBehaviors(db, history_.database().version(), account, latest);
    });
    return latest;
}

bool SqliteOutcomeStore::storeBehaviors(const QString& account, const BehaviorsReport& report) {
    // Built before the write begins, so the database is not held while the report is formatted.
    const QByteArray json =
        QJsonDocument(behaviorsJson(report.behaviors)).toJson(QJsonDocument::Compact);
    return isSqliteSuccess(history_.database().write([&](sqlite3* db) {
        // Updates only the report and its time. INSERT OR REPLACE would also drop asked_at and
        // with it the claim of the last scan.
        SqliteStatement upsert(db, "INSERT INTO behaviors (account, at, report) VALUES (?,?,?) "
                                   "ON CONFLICT (account) DO UPDATE SET at = excluded.at, "
                                   "report = excluded.report");
        return upsert.bind(account.toUtf8()).bind(storedTime(report.at)).bind(json).run();
    }));
}

// Only a cheap look without a write: another process may claim the scan right after it, so
// claimBehaviors() checks again. An old file or a failed read counts as not due.
bool SqliteOutcomeStore::behaviorsDue(const QString& account, Date now, double minAgeSeconds) {
    std::optional<Date> reportAt;
    std::optional<Date> askedAt;
    if (history_.database().version() < behaviorsVersion ||
        !history_.database().read(
            [&](sqlite3* db) { return readScanTimes(db, account, reportAt, askedAt); }))
        return false;
    return scanDue(reportAt, askedAt, now, minAgeSeconds);
}

bool SqliteOutcomeStore::claimBehaviors(const QString& account, Date now, double minAgeSeconds) {
    bool claimed = false;
    const int code = history_.database().write([&](sqlite3* db) {
        // Set back on each attempt, so a claim from an attempt that did not go through is not
        // carried over.
        claimed = false;
        std::optional<Date> reportAt;
        std::optional<Date> askedAt;
        // The times are read inside the write transaction. Of two processes that both found a scan
        // due, the second to get the transaction reads the asked_at the first one stored.
        if (const int read = readScanTimes(db, account, reportAt, askedAt); read != SQLITE_DONE)
            return read;
        // Not being due is no failure: the transaction ends normally and `claimed` stays false.
        if (!scanDue(reportAt, askedAt, now, minAgeSeconds))
            return SQLITE_DONE;
        SqliteStatement upsert(db, "INSERT INTO behaviors (account, asked_at) VALUES (?,?) "
                                   "ON CONFLICT (account) DO UPDATE SET asked_at = "
                                   "excluded.asked_at");
        const int written = upsert.bind(account.toUtf8()).bind(storedTime(now)).run();
        claimed = written == SQLITE_DONE;
        return written;
    });
    // The row may be written and the commit still fail, so the claim counts only when the whole
    // write succeeded.
    return isSqliteSuccess(code) && claimed;
}

bool SqliteOutcomeStore::storeOutcome(const QString& account, const Outcome& outcome) {
    std::optional<Reading> reading;
    // Only an outcome with usage adds a reading. The others still replace the stored row, and
    // their write takes waiting readings along.
    if (const std::optional<Usage>& usage = outcome.result.usage())
        reading = readingOf(outcome.at, *usage);
    return isSqliteSuccess(history_.recordWith(
        account, reading, [&](sqlite3* db) { return writeOutcome(db, account, outcome); }));
}

std::optional<Outcome> SqliteOutcomeStore::storePartialReading(const QString& account, Date at,
                                                               const Usage& partial) {
    std::optional<Outcome> completed;
    // The partial reading itself goes to the history, whether or not it can be completed. The
    // previous outcome is read in the transaction that replaces it, so no other process can store
    // a newer one in between.
    const int code = history_.recordWith(account, readingOf(at, partial), [&](sqlite3* db) {
        std::optional<Outcome> previous;
        if (const int read =
                readOutcomeAndBehaviors(db, history_.database().version(), account, previous);
            read != SQLITE_DONE)
            return read;
        completed = completedReading(partial, at, previous);
        // With nothing to complete, SQLITE_DONE lets recordWith() go on and insert the reading.
        return completed ? writeOutcome(db, account, *completed) : SQLITE_DONE;
    });
    // `completed` may be set although the transaction failed; it is handed out only once it is
    // stored.
    return isSqliteSuccess(code) ? completed : std::nullopt;
}

} // namespace meterling
