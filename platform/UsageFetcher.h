#pragma once

#include "usage/Outcome.h"
#include "usage/Usage.h"

#include <functional>

namespace meterling {

/// Asks the tool for usage: one fetch at a time per object.
class UsageFetcher {
public:
    virtual ~UsageFetcher() = default;
    /// Starts a fetch; `done` runs exactly once, later, on the main thread, with its outcome.
    virtual void fetchUsage(std::function<void(UsageResult)> done) = 0;
};

/// Where the controller gets its outcomes: a fetch that may be answered by an outcome another
/// process of the user took, and the outcomes those processes take unasked.
class UsageSource {
public:
    virtual ~UsageSource() = default;
    /// An outcome taken less than `maxAgeSeconds` ago, fetched when there is none (0: fetched
    /// now, or joined to a fetch under way). `done` runs exactly once, later, on the main thread.
    virtual void fetchUsage(double maxAgeSeconds, std::function<void(Outcome)> done) = 0;
    /// From now on `newer` runs on the main thread with each outcome that another process of
    /// the user stores, newest first seen; replaces an earlier callback.
    virtual void follow(std::function<void(Outcome)> newer) = 0;
};

} // namespace meterling
