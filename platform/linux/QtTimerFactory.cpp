/*
 * Turns a period and a tolerance, both in seconds, into a running QTimer: scheduleRepeating()
 * derives the interval and the timer type, and the handle it returns holds the QTimer itself, so
 * firing ends with the handle.
 */
#include "platform/linux/QtTimerFactory.h"

#include <QTimer>
#include <climits>
#include <cmath>

namespace meterling {

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(int intervalMs, Qt::TimerType type, std::function<void()> fire) {
        timer_.setTimerType(type);
        timer_.setInterval(intervalMs);
        // Qt keeps the slot alive while it runs, so `fire` may destroy this timer.
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start();
    }

    void invalidate() override { timer_.stop(); }

private:
    QTimer timer_;
};

} // namespace

int timerIntervalMs(double seconds) {
    // Tested first because comparisons with NaN are false: it would pass both range checks below
    // and reach the cast, which is undefined for it.
    if (std::isnan(seconds))
        return INT_MAX;
    const double ms = std::round(seconds * 1000.0);
    if (ms < 1.0)
        return 1;
    if (ms >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(ms);
}

Qt::TimerType timerTypeFor(double seconds, double toleranceSeconds) {
    // Qt documents coarse timers as keeping within 5% of the interval.
    if (seconds * 0.05 <= toleranceSeconds)
        return Qt::CoarseTimer;
    // With a tolerance of 1 s, a 10 s period may be coarse (0.5 s of slack), but a 60 s period (3
    // s) comes here.
    return Qt::PreciseTimer;
}

std::unique_ptr<RepeatingTimer> QtTimerFactory::scheduleRepeating(double seconds,
                                                                  double toleranceSeconds,
                                                                  std::function<void()> fire) {
    return std::make_unique<QtRepeatingTimer>(
        timerIntervalMs(seconds), timerTypeFor(seconds, toleranceSeconds), std::move(fire));
}

} // namespace meterling
