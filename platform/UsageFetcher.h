#pragma once

#include "usage/Account.h"
#include "usage/Behaviors.h"
#include "usage/Outcome.h"
#include "usage/Usage.h"

#include <QString>
#include <functional>
#include <optional>

namespace meterling {

/// Asks the tool for usage: one fetch at a time per object.
class UsageFetcher {
public:
    virtual ~UsageFetcher() = default;
    /// Starts a fetch for `account`; `done` runs exactly once, later, on the main thread, with
    /// its outcome.
    void fetchUsage(const Account& account, std::function<void(UsageResult)> done) {
        fetchUsage(account, std::move(done), {});
    }
    /// The same; with `scanned`, an ok outcome is followed, on the same tool process once `done`
    /// has it, by a second request: what uses the limits, which the tool finds out by a scan of
    /// its transcripts that may take a while. `scanned` then runs exactly once, later, on the
    /// main thread, after `done`: with the tool's report, or none (no ok outcome, no answer
    /// within the scan's time limit, none given).
    virtual void fetchUsage(const Account& account, std::function<void(UsageResult)> done,
                            std::function<void(std::optional<Behaviors>)> scanned) = 0;
};

/// Where the controller gets its outcomes: a fetch that may be answered by an outcome another
/// process of the user took, and the outcomes those processes take unasked.
class UsageSource {
public:
    virtual ~UsageSource() = default;
    /// An outcome of `account` taken less than `maxAgeSeconds` ago, fetched when there is none
    /// (0: fetched now, or joined to a fetch under way). `done` runs exactly once, later, on the
    /// main thread. Calls made while one is under way wait their turn: one fetch at a time.
    void fetchUsage(const Account& account, double maxAgeSeconds,
                    std::function<void(Outcome)> done) {
        fetchUsage(account, maxAgeSeconds, 0, std::move(done));
    }
    /// The same, and when the account's newest report of what uses its limits is older than
    /// `behaviorsAgeSeconds` (more than 0) and no scan was asked for since, the tool is asked
    /// for one after the figures, which do not wait for it (also when a stored outcome would
    /// have answered): the report reaches the follower when it comes.
    virtual void fetchUsage(const Account& account, double maxAgeSeconds,
                            double behaviorsAgeSeconds, std::function<void(Outcome)> done) = 0;
    /// From now on `newer` runs on the main thread with each outcome that another process of
    /// the user stores, and the name its account is stored under (Account::storedName); and
    /// with the account's stored outcome again when its report of what uses the limits changes
    /// (one this object asked for, or another process). Replaces an earlier callback.
    virtual void follow(std::function<void(const QString& account, const Outcome&)> newer) = 0;
    /// The newest outcome of `account` that any process of the user stored, however old; none
    /// when there is none, or the account is kept nowhere. Never asks the tool.
    virtual std::optional<Outcome> stored(const Account& account) = 0;
};

} // namespace meterling
