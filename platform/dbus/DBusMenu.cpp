#include "platform/dbus/DBusMenu.h"

#include "platform/MainThread.h"
#include "platform/dbus/DBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QMetaObject>

namespace meterling {

namespace {

const QString unknownId = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

QVariantMap selected(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.cend())
            chosen.insert(name, *found);
    }
    return chosen;
}

DBusMenuLayoutItem layoutItem(const MenuRows& rows, int id, int depth, const QStringList& names) {
    const MenuRow& row = rows.at(id);
    DBusMenuLayoutItem item{id, selected(row.properties, names), {}};
    if (depth != 0)
        for (int child : row.children)
            item.children.append(layoutItem(rows, child, depth < 0 ? -1 : depth - 1, names));
    return item;
}

} // namespace

/// The `com.canonical.dbusmenu` interface of a DBusMenuExporter.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   meterling::DBusMenuLayoutItem& layout) {
        // Some hosts read the layout as they open the menu, without AboutToShow first.
        menu_->refresh();
        if (!known(parentId))
            return 0;
        layout = layoutItem(menu_->rows(), parentId, recursionDepth, propertyNames);
        return menu_->revision();
    }

    meterling::DBusMenuItemList GetGroupProperties(const QList<int>& ids,
                                                   const QStringList& propertyNames) {
        DBusMenuItemList items;
        const MenuRows& rows = menu_->rows();
        if (ids.isEmpty()) {
            for (const auto& [id, row] : rows)
                items.append({id, selected(row.properties, propertyNames)});
            return items;
        }
        for (int id : ids) {
            const auto found = rows.find(id);
            if (found != rows.end())
                items.append({id, selected(found->second.properties, propertyNames)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        if (!known(id))
            return QDBusVariant(QString());
        const QVariantMap& properties = menu_->rows().at(id).properties;
        const auto found = properties.constFind(name);
        if (found == properties.cend()) {
            menu_->sendErrorReply(unknownId,
                                  QStringLiteral("row %1 has no property %2").arg(id).arg(name));
            return QDBusVariant(QString());
        }
        return QDBusVariant(*found);
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp) {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        if (known(id))
            menu_->event(id, eventId);
    }

    QList<int> EventGroup(const meterling::DBusMenuEventList& events) {
        QList<int> idErrors;
        for (const DBusMenuEvent& event : events) {
            if (menu_->rows().count(event.id) == 0)
                idErrors.append(event.id);
            else
                menu_->event(event.id, event.eventId);
        }
        if (!events.isEmpty() && idErrors.size() == events.size())
            menu_->sendErrorReply(unknownId, QStringLiteral("none of the rows exists"));
        return idErrors;
    }

    bool AboutToShow(int id) {
        if (!known(id))
            return false;
        return menu_->refresh();
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updatesNeeded;
        QList<int> valid;
        for (int id : ids)
            (menu_->rows().count(id) == 0 ? idErrors : valid).append(id);
        if (!ids.isEmpty() && valid.isEmpty()) {
            menu_->sendErrorReply(unknownId, QStringLiteral("none of the rows exists"));
            return updatesNeeded;
        }
        if (menu_->refresh())
            updatesNeeded = valid;
        return updatesNeeded;
    }

signals:
    void ItemsPropertiesUpdated(const meterling::DBusMenuItemList& updatedProps,
                                const meterling::DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    bool known(int id) {
        if (menu_->rows().count(id) != 0)
            return true;
        if (menu_->calledFromDBus())
            menu_->sendErrorReply(unknownId, QStringLiteral("no row with id %1").arg(id));
        return false;
    }

    DBusMenuExporter* menu_;
};

DBusMenuExporter::DBusMenuExporter(const QDBusConnection& connection, const QString& path,
                                   QObject* parent)
    : QObject(parent), connection_(connection), path_(path), adaptor_(nullptr) {
    registerDBusTypes();
    adaptor_ = new DBusMenuAdaptor(this);
    rows_ = menuRows({}, ids_);
    registered_ = connection_.registerObject(path_, this, QDBusConnection::ExportAdaptors);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (registered_)
        connection_.unregisterObject(path_);
}

void DBusMenuExporter::setDelegate(MenuDelegate* delegate) {
    delegate_ = delegate;
    refresh();
}

MenuRows DBusMenuExporter::build() {
    Menu model;
    if (delegate_ != nullptr)
        delegate_->menuNeedsUpdate(model);
    return menuRows(model, ids_);
}

bool DBusMenuExporter::refresh() {
    requireMainThread("DBusMenuExporter::refresh");
    MenuRows rows = build();
    const MenuChanges changes = menuChanges(rows_, rows);
    publish(std::move(rows), changes);
    return changes.layoutChanged();
}

void DBusMenuExporter::update() {
    requireMainThread("DBusMenuExporter::update");
    MenuRows rows = build();
    const MenuChanges changes = menuChanges(rows_, rows);
    // Hosts keep what they were told until they ask again, and they ask before showing the menu.
    if (changes.layoutChanged() || shown_)
        publish(std::move(rows), changes);
}

void DBusMenuExporter::publish(MenuRows rows, const MenuChanges& changes) {
    rows_ = std::move(rows);
    if (changes.empty())
        return;
    if (!changes.updated.empty() || !changes.removed.empty()) {
        DBusMenuItemList updated;
        for (const auto& [id, properties] : changes.updated)
            updated.append({id, properties});
        DBusMenuItemKeysList removed;
        for (const auto& [id, names] : changes.removed)
            removed.append({id, names});
        emit adaptor_->ItemsPropertiesUpdated(updated, removed);
    }
    if (changes.layoutChanged()) {
        ++revision_;
        // One signal: for the one row whose children changed, or for the whole menu.
        const int parent = changes.relaidParents.size() == 1 ? changes.relaidParents.front() : 0;
        emit adaptor_->LayoutUpdated(revision_, parent);
    }
}

void DBusMenuExporter::event(int id, const QString& eventId) {
    if (eventId == QLatin1String("clicked"))
        click(id);
    else if (id == 0 && eventId == QLatin1String("opened"))
        shown_ = true;
    else if (id == 0 && eventId == QLatin1String("closed"))
        shown_ = false;
}

void DBusMenuExporter::click(int id) {
    const MenuRow& row = rows_.at(id);
    if (row.item.kind != MenuItem::Kind::command || !row.item.enabled || delegate_ == nullptr)
        return;
    // After the reply: the action may rebuild the menu, or end the application.
    QMetaObject::invokeMethod(
        this,
        [this, item = row.item] {
            if (delegate_ != nullptr)
                delegate_->perform(item);
        },
        Qt::QueuedConnection);
}

} // namespace meterling

#include "DBusMenu.moc"
