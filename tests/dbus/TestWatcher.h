#pragma once

// A StatusNotifierWatcher for the D-Bus suites, on a connection of its own, that can be
// started and stopped like a panel being restarted.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace meterling::test {

class TestWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    TestWatcher()
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("watcher"))) {
        connection_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                   QDBusConnection::ExportAllSlots |
                                       QDBusConnection::ExportAllProperties);
    }
    ~TestWatcher() override {
        stop();
        QDBusConnection::disconnectFromBus(connection_.name());
    }

    /// Takes the watcher's name: items on the bus see a watcher appear. A watcher starts with
    /// the items in `found` listed, as one that looks for items already on the bus.
    bool start(const QStringList& found = {}) {
        listed = found;
        return connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    /// Gives the name up, as a panel that quits.
    void stop() { connection_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")); }

    /// The service names passed to RegisterStatusNotifierItem, in order.
    QStringList registrations;
    /// The unique names of the callers.
    QStringList senders;
    /// What RegisteredStatusNotifierItems lists since the last start.
    QStringList listed;

    QStringList items() const { return listed; }

    /// Drops `service` from the list and says so, as a watcher that gave up on an item.
    void drop(const QString& service) {
        listed.removeAll(service);
        QDBusMessage dropped =
            QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.kde.StatusNotifierWatcher"),
                                       QStringLiteral("StatusNotifierItemUnregistered"));
        dropped << service;
        connection_.send(dropped);
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        registrations.append(service);
        senders.append(message.service());
        if (!listed.contains(service))
            listed.append(service);
    }
    void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service) }

private:
    QDBusConnection connection_;
};

} // namespace meterling::test
