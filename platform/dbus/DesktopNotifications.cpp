#include "platform/dbus/DesktopNotifications.h"

#include "Version.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

// The id file: one "key=id" line per notification shown; anything else in it is ignored.
QHash<QString, uint> parseIds(const QByteArray& text) {
    QHash<QString, uint> ids;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.lastIndexOf('=');
        bool ok = false;
        const uint id = equals > 0 ? line.mid(equals + 1).toUInt(&ok) : 0;
        if (ok && id != 0)
            ids.insert(QString::fromUtf8(line.left(equals)), id);
    }
    return ids;
}

} // namespace

QString DesktopNotifications::idFileIn(const QString& runtimeDir) {
    return runtimeDir.isEmpty() ? QString()
                                : runtimeDir + QStringLiteral("/Meterling/notifications");
}

DesktopNotifications::DesktopNotifications(Log& log, const QDBusConnection& bus, QString idFile,
                                           QObject* parent)
    : QObject(parent), log_(log), bus_(bus), idFile_(std::move(idFile)) {}

QHash<QString, uint> DesktopNotifications::shownIds() const {
    // Far more than a few keys need; a bigger file is no file of ours.
    constexpr qint64 readLimit = 1 << 16;
    QFile file(idFile_);
    if (idFile_.isEmpty() || !file.open(QIODevice::ReadOnly))
        return shown_;
    return parseIds(file.read(readLimit));
}

void DesktopNotifications::remember(const QString& key, std::optional<uint> id) {
    QHash<QString, uint> ids = shownIds();
    if (id)
        ids.insert(key, *id);
    else
        ids.remove(key);
    shown_ = ids;
    if (idFile_.isEmpty())
        return;
    QByteArray text;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        text += it.key().toUtf8() + '=' + QByteArray::number(it.value()) + '\n';
    QSaveFile file(idFile_);
    QString failure;
    if (!QDir().mkpath(QFileInfo(idFile_).path()))
        failure = QStringLiteral("its folder cannot be made");
    else if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        failure = file.errorString();
    if (!failure.isEmpty() && !idFileFailureLogged_) {
        idFileFailureLogged_ = true;
        log_.info("notifications: cannot keep their ids in %{public}s: %{public}s",
                  {idFile_, failure});
    }
}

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
    message << appName << shownIds().value(notification.key, 0u) << appId << notification.summary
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
                remember(key, reply.value());
            });
}

void DesktopNotifications::withdraw(const QString& key) {
    const uint id = shownIds().value(key, 0u);
    if (id == 0 || !reachable())
        return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    remember(key, std::nullopt);
    // Nothing depends on the answer: a notification already gone is what was wanted.
    bus_.asyncCall(message);
}

} // namespace meterling
