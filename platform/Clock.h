#pragma once

#include "usage/Usage.h"

#include <functional>
#include <memory>

namespace meterling {

/// Wall-clock time.
class Clock {
public:
    virtual ~Clock() = default;
    /// The current instant.
    virtual Date now() const = 0;
};

/// A repeating timer that has been scheduled on the main thread's event loop.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    /// After this the timer never fires again.
    virtual void invalidate() = 0;
};

/// Makes repeating timers that fire on the main thread, also while a menu is open.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    /// Schedules `fire` every `seconds` (first call one period from now), at most
    /// `toleranceSeconds` late.
    virtual std::unique_ptr<RepeatingTimer>
    scheduleRepeating(double seconds, double toleranceSeconds, std::function<void()> fire) = 0;
};

} // namespace meterling
