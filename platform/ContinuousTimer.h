#pragma once

#include <QObject>
#include <chrono>

namespace meterling {

/// A one-shot timer on the continuous clock, which keeps counting while the computer sleeps: a
/// timer that fell due during a suspend fires as soon as the event loop runs after the wake-up.
/// Lives on the thread that made it and fires there through its event loop.
class ContinuousTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// (Re)arms the timer to fire once, `delay` from now; a delay of zero or less fires on the
    /// next pass of the event loop. Returns false when the clock is not available.
    virtual bool start(std::chrono::milliseconds delay) = 0;
    /// Disarms the timer; a disarmed timer never fires.
    virtual void stop() = 0;

signals:
    /// The armed delay has passed.
    void timeout();
};

/// Makes continuous timers.
class ContinuousTimerFactory {
public:
    virtual ~ContinuousTimerFactory() = default;
    /// A new, disarmed timer owned by `parent`.
    virtual ContinuousTimer* makeTimer(QObject* parent) = 0;
};

} // namespace meterling
