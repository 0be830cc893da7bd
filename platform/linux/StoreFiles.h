#pragma once

#include <QString>

namespace meterling {

// The files every Meterling process of the user shares, in `Meterling/` of xdgStateHome()
// (`~/.local/state` when XDG_STATE_HOME is unset, empty or relative).

/// The store's database (SqliteDatabase): the usage history, the newest outcome of each account
/// and the alert ledger, "history.sqlite".
QString historyDatabasePath();

/// The lock that one process at a time holds to ask the tool: "fetch.lock" beside the history
/// database. It sits with the store rather than with the session, so that every process that
/// shares the store shares the lock too, whatever session it runs in.
QString fetchLockPath();

/// The file touched each time an outcome is stored: "outcome.stamp" beside the history database.
QString storeStampPath();

/// The lock Meterling's writers of the database at `databasePath` take in turn, so that they
/// wait for each other and SQLite's short wait meets only other programs:
/// "<database>-writer.lock" beside it.
QString databaseWritersLockPath(const QString& databasePath);

} // namespace meterling
