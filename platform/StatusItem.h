#pragma once

#include "platform/Menu.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace meterling {

/// What the status item shows, handed over whole at every render.
struct StatusView {
    /// The bar text, e.g. "S 42% · W 40% · F 3% · L 20%".
    QString title;
    /// The session percent, when known; tray icons draw it.
    std::optional<std::int64_t> session;
    /// Refreshing is paused: the item is drawn dimmed.
    bool dimmed = false;
    /// The readout's detail lines (three limits, the daily budget, the status line), for
    /// tooltips.
    QStringList details;
    /// The widest the title can grow to in its shape, e.g. "S 100% · W 100%", for panels that
    /// reserve room for a label.
    QString guide = {};
    /// The figures in words, for screen readers ("Session 42 percent, week 40 percent").
    QString spoken = {};
    /// A shown limit has reached the first notification threshold and has not reset: the item
    /// asks for attention (and its icon carries a warning sign).
    bool attention = false;

    friend bool operator==(const StatusView&, const StatusView&) = default;
};

/// The application's entry in the status bar (tray), with its button and menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    /// Whether the item has a button; without one, the view and the font are skipped.
    virtual bool hasButton() const = 0;
    /// Uses the system font at its standard size with digits of equal width for the title.
    virtual void setMonospacedDigitFont() = 0;
    /// Shows `view`: its title as the item's text, drawn dimmed while `view.dimmed`, asking for
    /// attention while `view.attention`.
    virtual void setView(const StatusView& view) = 0;
    /// Attaches the status menu; `delegate` fills it before each opening and receives its
    /// actions. The delegate must outlive the item.
    virtual void setMenu(MenuDelegate* delegate) = 0;
    /// The state the menu shows has changed: a menu that a host may show without asking first
    /// is rebuilt now; one whose hosts ask before they show it may wait until they ask.
    virtual void menuNeedsRefresh() = 0;
};

} // namespace meterling
