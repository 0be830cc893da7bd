#pragma once

#include "usage/Account.h"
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
    virtual void fetchUsage(const Account& account, std::function<void(UsageResult)> done) = 0;
};

/// Where the controller gets its outcomes: a fetch that may be answered by an outcome another
/// process of the user took, and the outcomes those processes take unasked.
class UsageSource {
public:
    virtual ~UsageSource() = default;
    /// An outcome of `account` taken less than `maxAgeSeconds` ago, fetched when there is none
    /// (0: fetched now, or joined to a fetch under way). `done` runs exactly once, later, on the
    /// main thread. Calls made while one is under way wait their turn: one fetch at a time.
    virtual void fetchUsage(const Account& account, double maxAgeSeconds,
                            std::function<void(Outcome)> done) = 0;
    /// From now on `newer` runs on the main thread with each outcome that another process of
    /// the user stores, and the name its account is stored under (Account::storedName);
    /// replaces an earlier callback.
    virtual void follow(std::function<void(const QString& account, const Outcome&)> newer) = 0;
    /// The newest outcome of `account` that any process of the user stored, however old; none
    /// when there is none, or the account is kept nowhere. Never asks the tool.
    virtual std::optional<Outcome> stored(const Account& account) = 0;
};

} // namespace meterling
