#pragma once

#include "usage/Usage.h"

#include <functional>

namespace meterling {

/// Runs one usage fetch at a time for the controller.
class UsageFetcher {
public:
    virtual ~UsageFetcher() = default;
    /// Starts a fetch; `done` runs exactly once, later, on the main thread, with its outcome.
    virtual void fetchUsage(std::function<void(UsageResult)> done) = 0;
};

} // namespace meterling
