#pragma once

#include "platform/History.h"
#include "platform/linux/SqliteHistory.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace meterling {

/// The newest outcome of each account, in the database of a SqliteHistory (its "outcome"
/// table, and its newest report of what uses the limits in the "behaviors" table), shared by
/// every Meterling process of the user; the readings of the outcomes stored join that history in
/// the same write. A file older than the behaviors table, opened read-only, has no reports.
class SqliteOutcomeStore final : public OutcomeStore {
public:
    /// Works on the database of `history`, which must outlive this object.
    explicit SqliteOutcomeStore(SqliteHistory& history) : history_(history) {}

    std::optional<Outcome> latestOutcome(const QString& account) override;
    std::vector<std::pair<QString, Outcome>> latestOutcomes() override;
    /// Replaces the stored outcome of `account` (the last writer wins); ok readings also go to
    /// the history, as SqliteHistory::record() does.
    bool storeOutcome(const QString& account, const Outcome& outcome) override;
    std::optional<Outcome> storePartialReading(const QString& account, Date at,
                                               const Usage& partial) override;
    bool storeBehaviors(const QString& account, const BehaviorsReport& report) override;
    bool behaviorsDue(const QString& account, Date now, double minAgeSeconds) override;
    /// In one write transaction, so that of the user's processes one claims it.
    bool claimBehaviors(const QString& account, Date now, double minAgeSeconds) override;

private:
    SqliteHistory& history_;
};

} // namespace meterling
