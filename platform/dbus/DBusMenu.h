#pragma once

#include "platform/Menu.h"
#include "platform/dbus/MenuLayout.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

namespace meterling {

class DBusMenuAdaptor;

/// The status menu exported as `com.canonical.dbusmenu` at one object path. Row ids stay the
/// same for the life of the exporter; a rebuild that changes nothing sends nothing, one that
/// changes texts or check marks sends only those properties (ItemsPropertiesUpdated), and only
/// added or removed rows send LayoutUpdated, with GetLayout's revision counted along. Hosts ask
/// before they show the menu (AboutToShow, AboutToShowGroup, GetLayout): the menu is rebuilt
/// then, so texts that move on with the time (the "resets in" countdowns) are current whenever
/// it opens without a signal every minute. A click on a command row calls the delegate's
/// `perform`, after the D-Bus reply has gone out.
class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    /// Exports an empty menu at `path` on `connection`.
    DBusMenuExporter(const QDBusConnection& connection, const QString& path,
                     QObject* parent = nullptr);
    /// Removes the object from the bus.
    ~DBusMenuExporter() override;

    /// Whether the object path could be registered on the bus.
    bool isRegistered() const { return registered_; }
    /// The object path.
    const QString& path() const { return path_; }
    /// Fills the menu from `delegate` from now on and sends it the clicks; rebuilds now.
    void setDelegate(MenuDelegate* delegate);
    /// Rebuilds the rows from the delegate and tells hosts what changed; returns whether rows
    /// were added, removed or moved.
    bool refresh();
    /// The state the menu shows changed: rebuilds the rows now. Rows added, removed or moved are
    /// told at once, with every other change; changed texts and check marks alone are told at
    /// once only while a host shows the menu (see isShown), otherwise when a host next asks for
    /// the menu.
    void update();
    /// Whether a host said that it shows the menu: the "opened" event on the root row came and
    /// its "closed" event not yet.
    bool isShown() const { return shown_; }
    /// The layout revision, as GetLayout answers it.
    uint revision() const { return revision_; }
    /// The current rows.
    const MenuRows& rows() const { return rows_; }

private:
    friend class DBusMenuAdaptor;
    void click(int id);
    // A host's event: clicks act, "opened" and "closed" on the root say whether it shows the menu.
    void event(int id, const QString& eventId);
    // Sends hosts `changes`, which take them to `rows`, and keeps these rows.
    void publish(MenuRows rows, const MenuChanges& changes);
    MenuRows build();

    QDBusConnection connection_;
    QString path_;
    DBusMenuAdaptor* adaptor_;
    MenuDelegate* delegate_ = nullptr;
    MenuIdBook ids_;
    MenuRows rows_;
    uint revision_ = 1;
    bool registered_ = false;
    bool shown_ = false;
};

} // namespace meterling
