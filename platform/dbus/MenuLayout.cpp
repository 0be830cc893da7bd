#include "platform/dbus/MenuLayout.h"

#include <QSet>

namespace meterling {

namespace {

// The sort of a row among its siblings: everything that says what it is, not what it shows.
QString rowSort(const MenuItem& item) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(static_cast<int>(item.kind))
        .arg(static_cast<int>(item.action))
        .arg(item.tag)
        .arg(item.representedObject ? QLatin1Char('=') + *item.representedObject
                                    : QStringLiteral("-"));
}

void addRows(const Menu& menu, int parentId, const QString& parentKey, MenuIdBook& ids,
             MenuRows& rows) {
    QHash<QString, int> seen;
    for (const MenuItem& item : menu) {
        const QString sort = rowSort(item);
        const QString key =
            parentKey + QLatin1Char('/') + sort + QLatin1Char('#') + QString::number(seen[sort]++);
        MenuRow row;
        row.id = ids.idFor(key);
        row.properties = rowProperties(item);
        row.item = item;
        row.item.submenu.clear();
        rows[parentId].children.push_back(row.id);
        const int id = row.id;
        rows.insert_or_assign(id, std::move(row));
        if (item.kind == MenuItem::Kind::submenu)
            addRows(item.submenu, id, key, ids, rows);
    }
}

QString toggleType(const MenuItem& item) {
    switch (item.toggle) {
    case MenuItem::Toggle::radio:
        return QStringLiteral("radio");
    case MenuItem::Toggle::checkmark:
        return QStringLiteral("checkmark");
    case MenuItem::Toggle::none:
        break;
    }
    return item.checked ? QStringLiteral("checkmark") : QString();
}

} // namespace

int MenuIdBook::idFor(const QString& key) {
    const auto found = ids_.constFind(key);
    if (found != ids_.constEnd())
        return *found;
    const int id = next_++;
    ids_.insert(key, id);
    return id;
}

MenuRows menuRows(const Menu& menu, MenuIdBook& ids) {
    MenuRows rows;
    MenuRow& root = rows[0];
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    addRows(menu, 0, QString(), ids, rows);
    return rows;
}

QString menuLabel(const QString& title) {
    QString label = title;
    return label.replace(QLatin1Char('_'), QStringLiteral("__"));
}

QString spokenTitle(const QString& title) {
    QString spoken = title;
    return spoken.replace(QStringLiteral(" \u00B7 "), QStringLiteral(", "));
}

QVariantMap rowProperties(const MenuItem& item) {
    QVariantMap properties;
    if (item.kind == MenuItem::Kind::separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("accessible-desc"), spokenTitle(item.title));
    switch (item.kind) {
    case MenuItem::Kind::separator:
        break;
    case MenuItem::Kind::info:
        properties.insert(QStringLiteral("label"), menuLabel(item.title));
        properties.insert(QStringLiteral("enabled"), true);
        return properties;
    case MenuItem::Kind::status:
        properties.insert(QStringLiteral("label"), menuLabel(item.title));
        properties.insert(QStringLiteral("enabled"), false);
        return properties;
    case MenuItem::Kind::submenu:
        properties.insert(QStringLiteral("label"), menuLabel(item.title));
        properties.insert(QStringLiteral("enabled"), item.enabled);
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return properties;
    case MenuItem::Kind::command:
        break;
    }
    properties.insert(QStringLiteral("label"), menuLabel(item.title));
    properties.insert(QStringLiteral("enabled"), item.enabled);
    const QString toggle = toggleType(item);
    if (!toggle.isEmpty()) {
        properties.insert(QStringLiteral("toggle-type"), toggle);
        properties.insert(QStringLiteral("toggle-state"), item.checked ? 1 : 0);
    }
    const QString& key = item.keyEquivalent;
    if (key.size() == 1 && key.at(0) >= QLatin1Char('a') && key.at(0) <= QLatin1Char('z')) {
        const QList<QStringList> shortcut{{QStringLiteral("Control"), key}};
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
    }
    return properties;
}

MenuChanges menuChanges(const MenuRows& before, const MenuRows& after) {
    MenuChanges changes;
    for (const auto& [id, row] : after) {
        const auto old = before.find(id);
        if (old == before.end())
            continue;
        if (old->second.children != row.children)
            changes.relaidParents.push_back(id);
        QVariantMap updated;
        for (auto it = row.properties.cbegin(); it != row.properties.cend(); ++it) {
            const auto was = old->second.properties.constFind(it.key());
            if (was == old->second.properties.cend() || *was != it.value())
                updated.insert(it.key(), it.value());
        }
        QStringList removed;
        for (auto it = old->second.properties.cbegin(); it != old->second.properties.cend(); ++it)
            if (!row.properties.contains(it.key()))
                removed.append(it.key());
        if (!updated.isEmpty())
            changes.updated.emplace_back(id, updated);
        if (!removed.isEmpty())
            changes.removed.emplace_back(id, removed);
    }
    return changes;
}

} // namespace meterling
