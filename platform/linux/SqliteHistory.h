#pragma once

#include "platform/History.h"
#include "platform/Log.h"
#include "platform/linux/SqliteDatabase.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace meterling {

/// How long readings are kept: 400 days.
inline constexpr double historyRetentionSeconds = 400 * 86400.0;

/// The readings older than retention that a reading taken at `at` with `usage` lets go: before
/// `at` or before the earliest reset time the tool reported, whichever is earlier, less the
/// retention. The tool's reset times lie ahead of the true time, so a clock set far ahead
/// never removes what a right clock would keep. None when the reading has no reset time.
std::optional<Date> pruneBefore(Date at, const Usage& usage);

/// The usage history in the user's shared database (SqliteDatabase), which this object opens and
/// owns: one connection, for SqliteOutcomeStore and SqliteAlertLedger too. A reading that cannot
/// be written because another program holds the database is kept in memory and written with the
/// next write, or at the latest when the object is destroyed; any other failure to write loses
/// it (and is logged once).
class SqliteHistory final : public History {
public:
    /// Opens the database at `path` (see SqliteDatabase).
    SqliteHistory(const QString& path, Log& log,
                  SqliteDatabase::Mode mode = SqliteDatabase::Mode::readWrite);
    /// Writes the readings that wait, waiting a little longer than a write does for another
    /// program; logs how many are lost when it still holds the database.
    ~SqliteHistory() override;
    SqliteHistory(const SqliteHistory&) = delete;
    SqliteHistory& operator=(const SqliteHistory&) = delete;

    /// The database the history is kept in.
    SqliteDatabase& database() { return database_; }
    const SqliteDatabase& database() const { return database_; }

    /// Stores the reading; readings older than pruneBefore are removed now and then (at most
    /// once an hour per connection).
    void record(Date at, const Usage& usage, const QString& account) override;
    std::vector<Reading> readings(Date from, Date to, const QString& account) override;
    /// Calls `each` with every reading taken from `from` up to and including `to` (of `account`
    /// alone when it is given), oldest first, and its account, without holding them all. False
    /// when the database could not be read (the calls made so far stand).
    bool forEachReading(Date from, Date to, const std::optional<QString>& account,
                        const std::function<void(const QString&, const Reading&)>& each);

    /// Runs `alongside` (another table's write, returning an SQLite code) in one write transaction
    /// with `reading` of `account` (when there is one) and the readings that wait, as record()
    /// does; the code of SqliteDatabase::write.
    int recordWith(const QString& account, const std::optional<Reading>& reading,
                   const std::function<int(sqlite3*)>& alongside);

private:
    int writeReadings(sqlite3* db);
    void keepUnwritten(const QString& account, const Reading& reading);
    void settleUnwritten(int code);

    SqliteDatabase database_;
    double lastPrune_ = -1e300;
    // Readings not yet written because another program held the database.
    std::vector<std::pair<QString, Reading>> unwritten_;
};

} // namespace meterling
