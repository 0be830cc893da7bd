#pragma once

#include "platform/Log.h"
#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class QDBusError;

namespace meterling {

/// Notifications through the desktop's notification service (org.freedesktop.Notifications on
/// the session bus), as "Meterling" with the application icon. Calls do not wait for the
/// service. Without a bus or a service each notification is dropped; the first drop is logged,
/// and the next after a delivery again. The service's id of the notification shown under each
/// key is kept in a small file, read afresh at each use, so that a restarted process (or
/// another one) replaces the notification shown before instead of stacking a new one.
class DesktopNotifications final : public QObject, public Notifier {
    Q_OBJECT
public:
    /// The file of the ids in the runtime folder `runtimeDir`:
    /// `<runtimeDir>/Meterling/notifications`; empty when `runtimeDir` is.
    static QString idFileIn(const QString& runtimeDir);

    /// Talks to the service on `bus`; `log` must outlive this object. The ids are kept in
    /// `idFile` (its folder made when missing), or only in this object when it is empty or
    /// cannot be written (which is logged once).
    explicit DesktopNotifications(Log& log,
                                  const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QString idFile = {}, QObject* parent = nullptr);

    void notify(const Notification& notification) override;
    void withdraw(const QString& key) override;

private:
    bool reachable();
    void undelivered(const QString& why);
    QHash<QString, uint> shownIds() const;
    void remember(const QString& key, std::optional<uint> id);

    Log& log_;
    QDBusConnection bus_;
    QString idFile_;
    QHash<QString, uint> shown_;
    bool failureLogged_ = false;
    bool idFileFailureLogged_ = false;
};

} // namespace meterling
