#pragma once

#include "platform/Clock.h"

#include <Qt>

namespace meterling {

/// The QTimer interval in milliseconds for a period of `seconds`, rounded to the nearest
/// millisecond. QTimer takes an int, so the period is clamped to 1 ms .. INT_MAX ms (about
/// 24.8 days); a zero, negative or sub-millisecond period gives 1 ms, and NaN or an infinite
/// period gives the maximum, so no input wraps around into a burst of firings.
int timerIntervalMs(double seconds);

/// The cheapest QTimer type that fires a timer of `seconds` at most `toleranceSeconds` late:
/// Qt::CoarseTimer when its documented 5% slack fits in the tolerance, else Qt::PreciseTimer.
Qt::TimerType timerTypeFor(double seconds, double toleranceSeconds);

/// Repeating timers on QTimer, in the event loop of the thread that schedules them (the main
/// thread). QTimer fires in nested event loops too, so it keeps firing while a menu is open.
class QtTimerFactory final : public TimerFactory {
public:
    /// A timer of timerIntervalMs(seconds) and timerTypeFor(seconds, toleranceSeconds), started
    /// now; destroying the returned handle invalidates it.
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double seconds, double toleranceSeconds,
                                                      std::function<void()> fire) override;
};

} // namespace meterling
