#pragma once

#include "platform/linux/UniqueFd.h"

#include <QObject>
#include <chrono>

class QSocketNotifier;

namespace meterling {

/// A one-shot timer on the boot-time clock, which keeps counting while the computer sleeps: a
/// timer that fell due during a suspend fires as soon as the event loop runs after the wake-up.
/// Lives on the thread that created it and fires there through its event loop.
class BootTimer : public QObject {
    Q_OBJECT
public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    /// (Re)arms the timer to fire once, `delay` from now; a delay of zero or less fires on the
    /// next pass of the event loop. Returns false when the clock is not available.
    bool start(std::chrono::milliseconds delay);
    /// Disarms the timer; a disarmed timer never fires.
    void stop();
    /// Whether the timer is armed and has not fired yet.
    bool isActive() const { return active_; }

signals:
    /// The armed delay has passed.
    void timeout();

private:
    void expired();

    UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

} // namespace meterling
