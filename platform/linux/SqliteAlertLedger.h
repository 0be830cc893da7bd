#pragma once

#include "platform/History.h"
#include "platform/linux/SqliteDatabase.h"

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace meterling {

/// The alert ledger in the user's shared database (its "alert" table): a claim is atomic across
/// processes, so exactly one claimant of an alert gets true. While the database cannot be
/// written, alerts are still given once each in this process.
class SqliteAlertLedger final : public AlertLedger {
public:
    /// Works on `database`, which must outlive this object.
    explicit SqliteAlertLedger(SqliteDatabase& database) : database_(database) {}

    bool claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) override;
    std::optional<Date> lastAlertedWindow(const AlertKey& key) override;

private:
    SqliteDatabase& database_;
    // Alerts claimed while the database could not be written.
    std::set<std::tuple<QString, long long, int>> unstoredAlerts_;
    std::map<QString, Date> unstoredWindows_;
};

} // namespace meterling
