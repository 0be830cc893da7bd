#pragma once

#include "platform/StatusItem.h"

#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace meterling {

/// The status menu as a QMenu: its info lines are disabled yet drawn in the normal text colour,
/// while the status line keeps the disabled style. The shortcuts its commands show act while it
/// is open, from it or from any of its open submenus.
class StatusMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;
    /// Marks `action` as an info line.
    static void markInfo(QAction* action);
    /// Whether `action` was marked as an info line.
    static bool isInfo(const QAction* action);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* commandFor(const QKeySequence& keys) const;
};

/// Ctrl plus the letter for a key equivalent of one lower-case letter; empty otherwise.
QKeySequence shortcutFor(const QString& keyEquivalent);

/// Empties `menu` (its actions are deleted later, so this is safe from inside one of their
/// slots) and fills it from `model`: each command's `triggered` calls `perform` with the item it
/// was built from, submenus become StatusMenus, key equivalents become Ctrl shortcuts.
void fillMenu(StatusMenu& menu, const Menu& model,
              const std::function<void(const MenuItem&)>& perform);

/// The status item as a tray icon (QSystemTrayIcon): the title is its tooltip and is drawn,
/// compactly, in the icon. Shown as soon as a tray host is there; until then it checks again
/// every `hostPollMs` milliseconds.
class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    /// A tray icon showing the unknown state, shown now or as soon as a tray host appears.
    explicit TrayStatusItem(int hostPollMs = 3000, QObject* parent = nullptr);
    ~TrayStatusItem() override;

    /// Always true: the icon is the button.
    bool hasButton() const override { return true; }
    /// The icon's digits already have equal widths, and the tooltip is plain text: nothing to do.
    void setMonospacedDigitFont() override {}
    /// Sets the tooltip to the view's title and redraws the icon from its session figure,
    /// dimmed or normally, with the warning sign while the view asks for attention (XEmbed
    /// trays know no attention state).
    void setView(const StatusView& view) override;
    /// Builds the menu from `delegate` before every opening and sends it the chosen items.
    void setMenu(MenuDelegate* delegate) override;
    /// Rebuilds the menu now unless it is open (an open menu stays a snapshot).
    void menuNeedsRefresh() override;

    /// The tray icon itself.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    /// The status menu; null before setMenu.
    StatusMenu* menu() const { return menu_.get(); }

private:
    void showWhenHostExists();
    void updateIcon();
    void rebuildMenu();

    QSystemTrayIcon* tray_;
    QTimer hostPoll_;
    std::unique_ptr<StatusMenu> menu_;
    MenuDelegate* delegate_ = nullptr;
    std::optional<std::int64_t> figure_;
    bool dimmed_ = false;
    bool attention_ = false;
};

} // namespace meterling
