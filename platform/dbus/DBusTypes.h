#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

namespace meterling {

/// One picture of a StatusNotifierItem icon: ARGB32 pixels in network byte order (`(iiay)`).
struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using DBusImageList = QList<DBusImage>;

/// A StatusNotifierItem tooltip (`(sa(iiay)ss)`): icon name, icon pictures, title, body.
struct DBusToolTip {
    QString iconName;
    DBusImageList icon;
    QString title;
    QString body;
};

/// One dbusmenu row with its children, as GetLayout sends it (`(ia{sv}av)`).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

/// A row's id with some of its properties (`(ia{sv})`).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

/// A row's id with the names of properties that went back to their defaults (`(ias)`).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

/// One event of EventGroup (`(isvu)`): row id, event name, data, timestamp.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

/// A dbusmenu shortcut (`aas`): each entry a key combination such as {"Control", "r"}.
using DBusMenuShortcut = QList<QStringList>;

/// Registers the types above with Qt D-Bus; safe to call more than once.
void registerDBusTypes();

/// Writes a DBusImage in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusImage& image);
/// Reads a DBusImage from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusImage& image);
/// Writes a DBusToolTip in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusToolTip& tip);
/// Reads a DBusToolTip from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusToolTip& tip);
/// Writes a DBusMenuLayoutItem in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
/// Reads a DBusMenuLayoutItem from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
/// Writes a DBusMenuItem in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
/// Reads a DBusMenuItem from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
/// Writes a DBusMenuItemKeys in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys);
/// Reads a DBusMenuItemKeys from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys);
/// Writes a DBusMenuEvent in its D-Bus signature.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
/// Reads a DBusMenuEvent from its D-Bus signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

} // namespace meterling

Q_DECLARE_METATYPE(meterling::DBusImage)
Q_DECLARE_METATYPE(meterling::DBusToolTip)
Q_DECLARE_METATYPE(meterling::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(meterling::DBusMenuItem)
Q_DECLARE_METATYPE(meterling::DBusMenuItemKeys)
Q_DECLARE_METATYPE(meterling::DBusMenuEvent)
