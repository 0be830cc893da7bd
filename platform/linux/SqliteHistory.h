#pragma once

#include "platform/History.h"
#include "platform/Log.h"

#include <QString>
#include <map>
#include <set>
#include <tuple>

struct sqlite3;

namespace meterling {

/// The file of the usage history: `Meterling/history.sqlite` in xdgStateHome()
/// (`~/.local/state` when XDG_STATE_HOME is unset, empty or relative).
QString historyDatabasePath();

/// How long readings are kept: 400 days.
inline constexpr double historyRetentionSeconds = 400 * 86400.0;

/// The usage history and the alert ledger in one SQLite database, shared by every Meterling
/// process of the user: WAL mode and a busy timeout let several processes write at once without
/// losing a row. A corrupt file is moved aside to `<path>.corrupt-<UTC time>` and a new one
/// started; a database that cannot be opened or written is logged once and otherwise ignored.
/// One object is one connection: use it from one thread at a time.
class SqliteHistory final : public History, public AlertLedger {
public:
    /// The schema version kept in `PRAGMA user_version`.
    static constexpr int schemaVersion = 1;

    /// Opens (making the folder and the file as needed) the database at `path`.
    SqliteHistory(const QString& path, Log& log);
    ~SqliteHistory() override;
    SqliteHistory(const SqliteHistory&) = delete;
    SqliteHistory& operator=(const SqliteHistory&) = delete;

    /// Stores the reading; readings older than historyRetentionSeconds before `at` are removed
    /// now and then (at most once an hour per connection).
    void record(Date at, const Usage& usage) override;
    std::vector<Reading> readings(Date from, Date to) override;
    /// Atomic across processes: exactly one claimant of an alert gets true.
    bool claimAlert(const QString& limit, Date windowResetsAt, int threshold) override;
    std::optional<Date> lastAlertedWindow(const QString& limit) override;

    /// Whether the database is open.
    bool isOpen() const { return db_ != nullptr; }

private:
    bool open();
    int prepare();
    void close();
    bool moveAsideIfCorrupt(int code);
    void reportFailure(const char* what, int code);
    template <typename Step> bool withDatabase(const char* what, Step step);

    QString path_;
    Log& log_;
    sqlite3* db_ = nullptr;
    bool failureReported_ = false;
    double lastPrune_ = -1e300;
    // Alerts claimed while the database could not be written.
    std::set<std::tuple<QString, long long, int>> unstoredAlerts_;
    std::map<QString, Date> unstoredWindows_;
};

} // namespace meterling
