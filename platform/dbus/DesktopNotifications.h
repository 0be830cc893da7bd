#pragma once

#include "platform/Log.h"
#include "platform/NotificationIds.h"
#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

class QDBusError;

namespace meterling {

/// Notifications through the desktop's notification service (org.freedesktop.Notifications on
/// the session bus), as "Meterling" with the application icon. Calls do not wait for the
/// service. Without a bus or a service each notification is dropped; the first drop is logged,
/// and the next after a delivery again. The service's id of the notification shown under each
/// key is kept in `ids`, so that a restarted process (or another one) replaces the notification
/// shown before instead of stacking a new one.
class DesktopNotifications final : public QObject, public Notifier {
    Q_OBJECT
public:
    /// Talks to the service on `bus`; `log` must outlive this object.
    DesktopNotifications(Log& log, const QDBusConnection& bus, std::unique_ptr<NotificationIds> ids,
                         QObject* parent = nullptr);

    void notify(const Notification& notification) override;
    void withdraw(const QString& key) override;

private:
    bool reachable();
    void undelivered(const QString& why);

    Log& log_;
    QDBusConnection bus_;
    std::unique_ptr<NotificationIds> ids_;
    bool failureLogged_ = false;
};

} // namespace meterling
