#pragma once

#include "platform/Log.h"
#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

class QDBusError;

namespace meterling {

/// Notifications through the desktop's notification service (org.freedesktop.Notifications on
/// the session bus), as "Meterling" with the application icon. Calls do not wait for the
/// service. Without a bus or a service each notification is dropped; the first drop is logged,
/// and the next after a delivery again.
class DesktopNotifications final : public QObject, public Notifier {
    Q_OBJECT
public:
    /// Talks to the service on `bus`; `log` must outlive this object.
    explicit DesktopNotifications(Log& log,
                                  const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    void notify(const Notification& notification) override;
    void withdraw(const QString& key) override;

private:
    bool reachable();
    void undelivered(const QString& why);

    Log& log_;
    QDBusConnection bus_;
    QHash<QString, uint> shown_;
    bool failureLogged_ = false;
};

} // namespace meterling
