#pragma once

#include "platform/Menu.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <utility>
#include <vector>

namespace meterling {

/// One row of a menu as dbusmenu exports it.
struct MenuRow {
    /// The row's id; 0 is the root, which has no item of its own.
    int id = 0;
    /// The dbusmenu properties that differ from the protocol's defaults, plus "enabled".
    QVariantMap properties;
    /// The ids of the rows below this one, top to bottom.
    std::vector<int> children;
    /// The item the row was built from (its submenu left out: those are the children).
    MenuItem item;
};

/// A menu as rows by id, the root (0) included.
using MenuRows = std::map<int, MenuRow>;

/// Hands out row ids: a row keeps the id it first got for as long as the book lives, even
/// while it is out of the menu; ids are never reused for another row.
class MenuIdBook {
public:
    /// The id of the row named `key`; a new one (1, 2, ...) the first time.
    int idFor(const QString& key);

private:
    QHash<QString, int> ids_;
    int next_ = 1;
};

/// The menu as rows. A row is named by its place under its parent, its kind, action, tag and
/// represented object, and how many rows of that sort come before it there; not by its title,
/// so a row whose text changes keeps its id.
MenuRows menuRows(const Menu& menu, MenuIdBook& ids);

/// A title as a dbusmenu label: "_" marks a mnemonic there, so each one is doubled.
QString menuLabel(const QString& title);

/// A title as a screen reader is given it: as it is, but with each " · " between its parts
/// read as a pause (", ") rather than as a dot.
QString spokenTitle(const QString& title);

/// The dbusmenu properties of `item`: label, accessible-desc (spokenTitle), enabled (true for
/// info lines, which do nothing when clicked yet must read as normal text), toggle-type
/// "checkmark" for switches and "radio" for interval choices with their toggle-state, shortcut
/// [["Control", letter]] for a key equivalent, type "separator", children-display "submenu".
QVariantMap rowProperties(const MenuItem& item);

/// What a host must be told to go from one set of rows to the next.
struct MenuChanges {
    /// Rows (0 for the root) whose list of children changed: rows were added, removed or moved.
    std::vector<int> relaidParents;
    /// Rows kept from before, with the properties whose values changed or are new.
    std::vector<std::pair<int, QVariantMap>> updated;
    /// Rows kept from before, with the properties they no longer have.
    std::vector<std::pair<int, QStringList>> removed;

    /// Whether rows were added, removed or moved.
    bool layoutChanged() const { return !relaidParents.empty(); }
    /// Whether nothing changed at all.
    bool empty() const { return relaidParents.empty() && updated.empty() && removed.empty(); }
};

/// The changes from `before` to `after`.
MenuChanges menuChanges(const MenuRows& before, const MenuRows& after);

} // namespace meterling
