#pragma once

#include "platform/ContinuousTimer.h"
#include "platform/linux/UniqueFd.h"

#include <QObject>
#include <chrono>

class QSocketNotifier;

namespace meterling {

/// A ContinuousTimer on the boot-time clock (timerfd on CLOCK_BOOTTIME).
class BootTimer final : public ContinuousTimer {
    Q_OBJECT
public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    bool start(std::chrono::milliseconds delay) override;
    void stop() override;
    /// Whether the timer is armed and has not fired yet.
    bool isActive() const { return active_; }

private:
    void expired();

    UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

/// Makes BootTimers.
class BootTimerFactory final : public ContinuousTimerFactory {
public:
    ContinuousTimer* makeTimer(QObject* parent) override { return new BootTimer(parent); }
};

} // namespace meterling
