#pragma once

// The host side of the D-Bus suites: a second connection to the test's private session bus,
// as a panel would have, that calls the item and records its signals.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QList>
#include <QObject>
#include <QStringList>

namespace meterling::test {

/// Records the D-Bus signals it is connected to.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> messages;

    /// The recorded signals named `member`.
    QList<QDBusMessage> named(const QString& member) const {
        QList<QDBusMessage> found;
        for (const QDBusMessage& m : messages)
            if (m.member() == member)
                found.append(m);
        return found;
    }

public slots:
    void record(const QDBusMessage& message) { messages.append(message); }
};

/// A connection of its own on the session bus, acting as a panel.
class BusPeer {
public:
    explicit BusPeer(const QString& name)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
    ~BusPeer() { QDBusConnection::disconnectFromBus(connection_.name()); }

    QDBusConnection& connection() { return connection_; }

    /// Calls `method` and waits for the answer, serving this process's own objects meanwhile.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return connection_.call(message, QDBus::BlockWithGui, 5000);
    }

    /// A property of an object, read the way panels read it.
    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) {
        const QDBusMessage reply =
            call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    /// Connects the signals `names` of `interface` at `path` to `log`.
    bool listen(const QString& service, const QString& path, const QString& interface,
                const QStringList& names, SignalLog& log) {
        bool all = true;
        for (const QString& name : names)
            all = connection_.connect(service, path, interface, name, &log,
                                      SLOT(record(QDBusMessage))) &&
                  all;
        return all;
    }

    /// Waits until everything `service` sent before now has arrived here and been delivered.
    void flush(const QString& service) {
        call(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
             QStringLiteral("Ping"));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

private:
    QDBusConnection connection_;
};

} // namespace meterling::test
