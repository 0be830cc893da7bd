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
/// added or removed rows send LayoutUpdated, with GetLayout's revision counted along. A click
/// on a command row calls the delegate's `perform`, after the D-Bus reply has gone out.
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
    /// The layout revision, as GetLayout answers it.
    uint revision() const { return revision_; }
    /// The current rows.
    const MenuRows& rows() const { return rows_; }

private:
    friend class DBusMenuAdaptor;
    void click(int id);

    QDBusConnection connection_;
    QString path_;
    DBusMenuAdaptor* adaptor_;
    MenuDelegate* delegate_ = nullptr;
    MenuIdBook ids_;
    MenuRows rows_;
    uint revision_ = 1;
    bool registered_ = false;
};

} // namespace meterling
