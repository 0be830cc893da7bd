#pragma once

#include "platform/History.h"
#include "platform/Log.h"
#include "platform/linux/FileLock.h"

#include <QString>
#include <functional>
#include <map>
#include <set>
#include <tuple>

struct sqlite3;

namespace meterling {

/// The file of the usage history: `Meterling/history.sqlite` in xdgStateHome()
/// (`~/.local/state` when XDG_STATE_HOME is unset, empty or relative).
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
QString historyWritersLockPath(const QString& databasePath);

/// How long readings are kept: 400 days.
inline constexpr double historyRetentionSeconds = 400 * 86400.0;

/// The readings older than retention that a reading taken at `at` with `usage` lets go: before
/// `at` or before the earliest reset time the tool reported, whichever is earlier, less the
/// retention. The tool's reset times lie ahead of the true time, so a clock set far ahead
/// never removes what a right clock would keep. None when the reading has no reset time.
std::optional<Date> pruneBefore(Date at, const Usage& usage);

/// The usage history, the newest outcome of each account and the alert ledger in one SQLite
/// database, shared by every Meterling process of the user: WAL mode lets several processes
/// write at once without losing a row. Meterling's writers take turns (historyWritersLockPath),
/// waiting for each other ten seconds at most; beyond that a write waits for another
/// connection's write a quarter of a second at most, so that another program holding the
/// database (a sqlite3 shell in a transaction) never stalls the caller; the readings are then
/// kept in memory and written with the next write, or at the latest when the object is
/// destroyed (which says how many it could not write). A corrupt file is moved aside to
/// `<path>.corrupt-<UTC time>` and a new one started; a database that cannot be opened or written
/// is logged once and otherwise ignored. One object is one connection: use it from one thread at a
/// time.
class SqliteHistory final : public History, public OutcomeStore, public AlertLedger {
public:
    /// The schema version kept in `PRAGMA user_version`.
    static constexpr int schemaVersion = 2;

    enum class Mode {
        /// Made and upgraded as needed, written and read.
        readWrite,
        /// Only read: nothing is made, upgraded, moved or written; see openError().
        readOnly,
    };

    /// Opens (making the folder and the file as needed, in readWrite mode) the database at `path`.
    SqliteHistory(const QString& path, Log& log, Mode mode = Mode::readWrite);
    /// Writes what could not be written yet, waiting a little longer than a write does; logs how
    /// many readings are lost when another program still holds the database.
    ~SqliteHistory() override;
    SqliteHistory(const SqliteHistory&) = delete;
    SqliteHistory& operator=(const SqliteHistory&) = delete;

    /// Stores the reading; readings older than pruneBefore are removed now and then (at most
    /// once an hour per connection).
    void record(Date at, const Usage& usage, const QString& account) override;
    std::vector<Reading> readings(Date from, Date to, const QString& account) override;
    /// Calls `each` with every reading taken from `from` up to and including `to` (of `account`
    /// alone when it is given), oldest first, and its account, without holding them all. False
    /// when the database could not be read (the calls made so far stand).
    bool forEachReading(Date from, Date to, const std::optional<QString>& account,
                        const std::function<void(const QString&, const Reading&)>& each);
    std::optional<Outcome> latestOutcome(const QString& account) override;
    std::vector<std::pair<QString, Outcome>> latestOutcomes() override;
    /// Replaces the stored outcome of `account` (the last writer wins); ok readings also go to
    /// the history, as record() does.
    bool storeOutcome(const QString& account, const Outcome& outcome) override;
    std::optional<Outcome> storePartialReading(const QString& account, Date at,
                                               const Usage& partial) override;
    /// Atomic across processes: exactly one claimant of an alert gets true.
    bool claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) override;
    std::optional<Date> lastAlertedWindow(const AlertKey& key) override;

    /// Whether the database is open.
    bool isOpen() const { return db_ != nullptr; }
    /// Why the database could not be opened (read-only mode), e.g. "file is not a database".
    const std::optional<QString>& openError() const { return openError_; }

private:
    bool open();
    int prepare();
    int migrate(int from);
    void close();
    bool moveAsideIfCorrupt(int code);
    void reportFailure(const char* what, int code);
    template <typename Step> bool withDatabase(const char* what, Step step);
    int writeReadings(sqlite3* db);
    void keepUnwritten(const QString& account, const Reading& reading);
    bool waitForTurn();
    void settleUnwritten(int code);

    QString path_;
    Log& log_;
    Mode mode_;
    // Held around each write: Meterling's writers wait for each other here, not in SQLite.
    FileLock writers_;
    sqlite3* db_ = nullptr;
    std::optional<QString> openError_;
    // The schema version the file had when it was opened read-only; made or upgraded otherwise.
    int storedVersion_ = schemaVersion;
    bool readFailureReported_ = false;
    bool writeFailureReported_ = false;
    double lastPrune_ = -1e300;
    // Readings not yet written because another program held the database.
    std::vector<std::pair<QString, Reading>> unwritten_;
    // Alerts claimed while the database could not be written.
    std::set<std::tuple<QString, long long, int>> unstoredAlerts_;
    std::map<QString, Date> unstoredWindows_;
};

} // namespace meterling
