#pragma once

#include "Menu.h"

#include <QString>

namespace meterling {

/// The application's entry in the status bar (tray), with its button and menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    /// Whether the item has a button; without one, title, font and dimming are skipped.
    virtual bool hasButton() const = 0;
    /// Uses the system font at its standard size with digits of equal width for the title.
    virtual void setMonospacedDigitFont() = 0;
    /// Shows `title` as the item's text.
    virtual void setTitle(const QString& title) = 0;
    /// Draws the item dimmed (true) or normally (false).
    virtual void setAppearsDisabled(bool disabled) = 0;
    /// Attaches the status menu; `delegate` fills it before each opening and receives its
    /// actions. The delegate must outlive the item.
    virtual void setMenu(MenuDelegate* delegate) = 0;
    /// The state the menu shows has changed: a menu that a host may show without asking first
    /// is rebuilt now.
    virtual void menuNeedsRefresh() = 0;
};

} // namespace meterling
