#pragma once

#include <functional>

namespace meterling {

/// Tells the user's other Meterling processes that the shared store changed, and hears when
/// they say so.
class StoreWatch {
public:
    virtual ~StoreWatch() = default;
    /// Says that this process stored something.
    virtual void announce() = 0;
    /// From now on `changed` runs on the main thread, later, each time some process (this one
    /// too) announces; several announcements close together may run it once. Replaces an
    /// earlier callback.
    virtual void follow(std::function<void()> changed) = 0;
};

} // namespace meterling
