/*
 * Records which alerts were given, as rows of the alert table, and falls back to two in-memory
 * containers when a write fails. claimAlert() fills either place, and lastAlertedWindow() answers
 * with the later window of the two.
 */
#include "platform/linux/SqliteAlertLedger.h"

#include "platform/linux/SqliteStatement.h"

#include <sqlite3.h>

namespace meterling {

bool SqliteAlertLedger::claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) {
    // Stored under the names earlier versions wrote, so that their claims still count.
    const QString limit = alertLedgerName(key);
    bool claimed = false;
    const int code = database_.write([&](sqlite3* db) {
        SqliteStatement insert(
            db,
            "INSERT OR IGNORE INTO alert (limit_name, window_resets, threshold) VALUES (?,?,?)");
        const int inserted =
            insert.bind(limit.toUtf8()).bind(storedTime(windowResetsAt)).bind(threshold).run();
        // An ignored duplicate also ends in SQLITE_DONE, so the change count is what tells a new
        // claim from a repeated one.
        claimed = inserted == SQLITE_DONE && insert.changes() == 1;
        return inserted;
    });
    // The flag counts only once the transaction has committed; a failed commit rolls the row back
    // although the insert had set it.
    if (isSqliteSuccess(code))
        return claimed;
    // Without the database, alerts are still given once in this process.
    if (!unstoredAlerts_.insert(std::make_tuple(limit, storedTime(windowResetsAt), threshold))
             .second)
        return false;
    // An existing entry is kept here and then only moved forward, so a claim for an older window
    // cannot lower it.
    const auto [latest, _] = unstoredWindows_.try_emplace(limit, windowResetsAt);
    if (latest->second.secondsSince1970 < windowResetsAt.secondsSince1970)
        latest->second = windowResetsAt;
    return true;
}

std::optional<Date> SqliteAlertLedger::lastAlertedWindow(const AlertKey& key) {
    const QString limit = alertLedgerName(key);
    std::optional<Date> latest;
    database_.read([&](sqlite3* db) {
        SqliteStatement select(db, "SELECT max(window_resets) FROM alert WHERE limit_name = ?");
        // max() over no rows still yields one row, holding NULL, hence the second test.
        if (select.bind(limit.toUtf8()).next() && !select.isNull(0))
            latest = timeFromStored(select.integer(0));
        return select.code();
    });
    const auto unstored = unstoredWindows_.find(limit);
    if (unstored != unstoredWindows_.end() &&
        (!latest || latest->secondsSince1970 < unstored->second.secondsSince1970))
        latest = unstored->second;
    return latest;
}

} // namespace meterling
