#pragma once

#include "usage/SettingsTable.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace meterling {

/// What choosing a menu item does; the controller is the target of all but `terminate`.
enum class MenuAction {
    none,
    tick,
    setInterval,
    toggleSetting,
    toggleLogin,
    toggleStatusLine,
    addAccount,
    chooseAccountFolder,
    removeAccount,
    setPanelAccount,
    showHistory,
    showAbout,
    terminate,
};

/// One item of the status menu, as plain data that a platform menu is drawn from.
struct MenuItem {
    enum class Kind {
        info,      ///< a detail line: cannot be chosen, yet reads as normal text
        status,    ///< the status line: drawn in the disabled style
        command,   ///< a choosable item with an action
        submenu,   ///< a title that opens `submenu`
        separator, ///< a separator line
    };

    /// Whether a command shows a check mark as part of its meaning.
    enum class Toggle {
        none,      ///< a plain command: a check mark only when `checked`
        checkmark, ///< an on/off switch: its box always shows
        radio,     ///< one choice of several: its circle always shows
    };

    Kind kind = Kind::command;
    QString title;
    Toggle toggle = Toggle::none;
    MenuAction action = MenuAction::none;
    /// One lower-case letter that stands for Ctrl (Command) + that letter; empty for none.
    QString keyEquivalent;
    bool checked = false;
    bool enabled = true;
    /// An integer carried by the item (the interval's seconds).
    std::int64_t tag = 0;
    /// A text carried by the item (an account's name or folder).
    std::optional<QString> representedObject;
    /// The switch's setting, for an item that flips one.
    std::optional<BoolSetting> setting;
    std::vector<MenuItem> submenu;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

/// A menu's contents, top to bottom.
using Menu = std::vector<MenuItem>;

/// Fills the status menu and receives the actions of its items.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    /// Empties `menu` and fills it from the current state; called before every opening.
    virtual void menuNeedsUpdate(Menu& menu) = 0;
    /// Runs the action of the chosen item; `sender` is the item as it was built.
    virtual void perform(const MenuItem& sender) = 0;
};

} // namespace meterling
