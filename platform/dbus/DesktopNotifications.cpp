#include "platform/dbus/DesktopNotifications.h"

#include "Version.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace meterling {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString appName = QStringLiteral("Meterling");
const QString appId = QString::fromLatin1(build::appId);
// The service decides how long a notification stays.
constexpr int serviceDefaultTimeout = -1;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, service, method);
}

} // namespace

DesktopNotifications::DesktopNotifications(Log& log, const QDBusConnection& bus,
                                           std::unique_ptr<NotificationIds> ids, QObject* parent)
    : QObject(parent), log_(log), bus_(bus), ids_(std::move(ids)) {}

bool DesktopNotifications::reachable() {
    if (bus_.isConnected())
        return true;
    undelivered(QStringLiteral("no D-Bus session bus"));
    return false;
}

void DesktopNotifications::undelivered(const QString& why) {
    if (failureLogged_)
        return;
    failureLogged_ = true;
    log_.info("notifications: %{public}s", {why});
}

void DesktopNotifications::notify(const Notification& notification) {
    if (!reachable())
        return;
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), appId}};
    message << appName << ids_->shownId(notification.key) << appId << notification.summary
            << notification.body << QStringList() << hints << serviceDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    const QString key = notification.key;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    undelivered(reply.error().message().isEmpty() ? reply.error().name()
                                                                  : reply.error().message());
                    return;
                }
                failureLogged_ = false;
                ids_->remember(key, reply.value());
            });
}

void DesktopNotifications::withdraw(const QString& key) {
    const uint id = ids_->shownId(key);
    if (id == 0 || !reachable())
        return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    ids_->remember(key, std::nullopt);
    // Nothing depends on the answer: a notification already gone is what was wanted.
    bus_.asyncCall(message);
}

} // namespace meterling
