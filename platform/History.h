#pragma once

#include "usage/Alerts.h"
#include "usage/Outcome.h"
#include "usage/Reading.h"
#include "usage/Usage.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace meterling {

/// The usage history: every successful reading, kept for a while, shared by every Meterling
/// process of the user. Failures to store or read are logged by the implementation and never
/// reach the caller as anything but "nothing stored" or "nothing read".
class History {
public:
    virtual ~History() = default;
    /// Stores `usage` of `account` (empty: the default account) as read at `at`.
    virtual void record(Date at, const Usage& usage, const QString& account) = 0;
    /// The readings of `account` (empty: the default account) taken from `from` up to and
    /// including `to`, oldest first.
    virtual std::vector<Reading> readings(Date from, Date to, const QString& account) = 0;
};

/// The newest outcome of each account, shared by every Meterling process of the user, so that
/// they show the same one and only one of them asks the tool while it is fresh.
class OutcomeStore {
public:
    virtual ~OutcomeStore() = default;
    /// The newest outcome stored for `account` (empty: the default account), if any, with the
    /// account's newest report of what uses its limits (Outcome::behaviors).
    virtual std::optional<Outcome> latestOutcome(const QString& account) = 0;
    /// The newest outcome of every account that has one, with the account's name.
    virtual std::vector<std::pair<QString, Outcome>> latestOutcomes() = 0;
    /// Stores `outcome` as the newest of `account`, unless a newer one is stored; the reading of
    /// an ok outcome also joins the history. Its `behaviors` is not stored (storeBehaviors is).
    /// False when it could not be stored (nothing is lost then but the sharing: the caller still
    /// has the outcome).
    virtual bool storeOutcome(const QString& account, const Outcome& outcome) = 0;
    /// Stores `report` as the newest report of what uses the limits of `account`. False when it
    /// could not be stored.
    virtual bool storeBehaviors(const QString& account, const BehaviorsReport& report) = 0;
    /// Whether a scan of what uses the limits of `account` is due at `now` (see scanDue: no
    /// report and no scan asked for less than `minAgeSeconds` before); nothing changes.
    virtual bool behaviorsDue(const QString& account, Date now, double minAgeSeconds) = 0;
    /// Claims that scan: when it is due, it is marked as asked for at `now` and true is
    /// returned, to one caller of all the user's processes; else false (also when the claim
    /// cannot be stored).
    virtual bool claimBehaviors(const QString& account, Date now, double minAgeSeconds) = 0;
    /// Stores a partial reading taken at `at` (the session and the week of Claude Code's status
    /// line) as the newest outcome of `account`, completed from the stored one (see
    /// completedReading) with nothing stored in between; the partial figures alone join the
    /// history. The outcome stored; none when there is nothing to show or it could not be stored.
    virtual std::optional<Outcome> storePartialReading(const QString& account, Date at,
                                                       const Usage& partial) = 0;
};

/// Remembers, across restarts and across the user's Meterling processes, which alerts were
/// given, so that each is given once.
class AlertLedger {
public:
    virtual ~AlertLedger() = default;
    /// Claims the alert `threshold` (a percent; 0 for "the window reset") of the window of the
    /// limit `key` that resets at `windowResetsAt`. True for the first claimant only: the caller
    /// that gets true gives the alert.
    virtual bool claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) = 0;
    /// The reset time of the latest window of the limit `key` for which any alert was claimed.
    virtual std::optional<Date> lastAlertedWindow(const AlertKey& key) = 0;
};

} // namespace meterling
