#pragma once

#include <QString>

namespace meterling {

/// One desktop notification. Notifications with the same key replace each other rather than
/// stack (one key per limit, one for problems).
struct Notification {
    QString key;
    QString summary;
    QString body;

    friend bool operator==(const Notification&, const Notification&) = default;
};

/// The desktop's notification service. Delivery is best effort: when there is no service the
/// implementation logs it once and drops the notification; nothing reaches the caller.
class Notifier {
public:
    virtual ~Notifier() = default;
    /// Shows `notification`, replacing the one shown earlier under the same key.
    virtual void notify(const Notification& notification) = 0;
    /// Takes the notification shown under `key` away, if it is still shown.
    virtual void withdraw(const QString& key) = 0;
};

} // namespace meterling
