/*
 * Shows a status view through QSystemTrayIcon and offers commands in a menu built from a
 * delegate's model. A view updates the tooltip and, if needed, the icon; opening the menu asks the
 * delegate for a new model, and fillMenu turns that into actions whose triggers lead back to the
 * delegate. The delegate is held as a plain pointer and not owned, so it must outlive the menu's
 * use of it. A timer looks for a tray host until one is found.
 */
#include "platform/widgets/TrayStatusItem.h"

#include "platform/MainThread.h"
#include "platform/widgets/TrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>

namespace meterling {

namespace {

const char* const infoProperty = "meterlingInfo";

// QMenu takes a single "&" as a mnemonic mark, so "R&D" is passed as "R&&D" to be drawn as
// written.
QString actionText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Removing an action does not delete it, so owned ones are deleted separately, and later, because
// one of them may be emitting its signal right now. A submenu owns its own menu action, so
// deleting the submenu covers both. Actions with another parent are only removed.
void clearMenu(QMenu& menu) {
    const QList<QAction*> actions = menu.actions();
    for (QAction* action : actions) {
        menu.removeAction(action);
        if (QMenu* submenu = QMenu::menuInAction(action))
            submenu->deleteLater();
        else if (action->parent() == &menu)
            action->deleteLater();
    }
}

} // namespace

void StatusMenu::markInfo(QAction* action) {
    action->setProperty(infoProperty, true);
}

bool StatusMenu::isInfo(const QAction* action) {
    return action != nullptr && action->property(infoProperty).toBool();
}

void StatusMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    // The base call sets the state from the disabled action, so it must come before the override
    // below.
    QMenu::initStyleOption(option, action);
    // Drawn as enabled, yet QMenu never highlights or triggers a disabled action.
    if (isInfo(action)) {
        option->state |= QStyle::State_Enabled;
        option->palette.setCurrentColorGroup(QPalette::Active);
    }
}

void StatusMenu::keyPressEvent(QKeyEvent* event) {
    // An open popup has the keyboard grab, and QAction shortcuts do not act inside it.
    QAction* command = commandFor(QKeySequence(event->keyCombination()));
    if (command == nullptr) {
        QMenu::keyPressEvent(event);
        return;
    }
    event->accept();
    // Closed first, as choosing an item with the mouse would: the command may open a window.
    for (QWidget* widget = this; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(widget))
            menu->hide();
    }
    command->trigger();
}

// Searches this menu first and then its parents, so the innermost menu wins if two commands share
// a shortcut. Disabled and hidden actions are passed over, and the key then goes to QMenu's own
// handling.
QAction* StatusMenu::commandFor(const QKeySequence& keys) const {
    for (const QWidget* widget = this; widget != nullptr; widget = widget->parentWidget()) {
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (menu == nullptr)
            continue;
        const QList<QAction*> actions = menu->actions();
        for (QAction* action : actions) {
            if (action->isEnabled() && action->isVisible() && action->menu() == nullptr &&
                !action->shortcut().isEmpty() && action->shortcut() == keys)
                return action;
        }
    }
    return nullptr;
}

QKeySequence shortcutFor(const QString& keyEquivalent) {
    if (keyEquivalent.size() != 1)
        return {};
    const QChar c = keyEquivalent.at(0);
    if (c < QLatin1Char('a') || c > QLatin1Char('z'))
        return {};
    // Qt's letter keys run in alphabetical order: "c" is 2 past "a", so Key_A + 2 is Key_C and the
    // result is Ctrl+C.
    return QKeySequence(QKeyCombination(Qt::ControlModifier,
                                        static_cast<Qt::Key>(Qt::Key_A + (c.unicode() - 'a'))));
}

void fillMenu(StatusMenu& menu, const Menu& model,
              const std::function<void(const MenuItem&)>& perform) {
    clearMenu(menu);
    for (const MenuItem& item : model) {
        switch (item.kind) {
        case MenuItem::Kind::separator:
            menu.addSeparator();
            break;
        case MenuItem::Kind::info:
        case MenuItem::Kind::status: {
            QAction* action = menu.addAction(actionText(item.title));
            action->setEnabled(false);
            if (item.kind == MenuItem::Kind::info)
                StatusMenu::markInfo(action);
            break;
        }
        case MenuItem::Kind::submenu: {
            // The parent matters twice: it owns the submenu, and commandFor climbs it to reach the
            // outer menu's shortcuts.
            auto* submenu = new StatusMenu(&menu);
            submenu->setTitle(actionText(item.title));
            fillMenu(*submenu, item.submenu, perform);
            menu.addMenu(submenu)->setEnabled(item.enabled);
            break;
        }
        case MenuItem::Kind::command: {
            QAction* action = menu.addAction(actionText(item.title));
            // Only a checkable action can show a check mark, so an item that is checked without
            // being a toggle is made checkable too.
            action->setCheckable(item.toggle != MenuItem::Toggle::none || item.checked);
            action->setChecked(item.checked);
            action->setEnabled(item.enabled);
            const QKeySequence shortcut = shortcutFor(item.keyEquivalent);
            if (!shortcut.isEmpty()) {
                action->setShortcut(shortcut);
                action->setShortcutVisibleInContextMenu(true);
            }
            // The item is captured by copy because the model may be gone by the time the user
            // chooses. With the action as context, the connection ends when the action is deleted.
            QObject::connect(action, &QAction::triggered, action,
                             [perform, item] { perform(item); });
            break;
        }
        }
    }
}

TrayStatusItem::TrayStatusItem(int hostPollMs, QObject* parent)
    : QObject(parent), tray_(new QSystemTrayIcon(this)) {
    // The icon is set before the tray can be shown; with no figure yet, it displays the dash.
    updateIcon();
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // XEmbed trays only open the context menu on a right click; a left click opens it too.
        // StatusNotifierItem hosts (other platforms) show the menu themselves.
        if (r == QSystemTrayIcon::Trigger && menu_ != nullptr &&
            QGuiApplication::platformName() == QLatin1String("xcb") && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
    hostPoll_.setInterval(hostPollMs);
    hostPoll_.setTimerType(Qt::VeryCoarseTimer);
    connect(&hostPoll_, &QTimer::timeout, this, &TrayStatusItem::showWhenHostExists);
    showWhenHostExists();
}

TrayStatusItem::~TrayStatusItem() {
    // The menu is a member and dies before the tray, which is a child object deleted by the
    // QObject base, so the tray must let go of it first.
    tray_->setContextMenu(nullptr);
}

// Runs once from the constructor and then on each timeout. The timer repeats by itself, so it is
// started only if idle, and it is stopped once a host is found.
void TrayStatusItem::showWhenHostExists() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hostPoll_.stop();
        tray_->show();
    } else if (!hostPoll_.isActive()) {
        hostPoll_.start();
    }
}

void TrayStatusItem::setView(const StatusView& view) {
    requireMainThread("TrayStatusItem::setView");
    tray_->setToolTip(view.title);
    // Redrawing paints every icon size, so it is skipped when only the title has changed.
    if (view.session != figure_ || view.dimmed != dimmed_ || view.attention != attention_) {
        figure_ = view.session;
        dimmed_ = view.dimmed;
        attention_ = view.attention;
        updateIcon();
    }
}

void TrayStatusItem::updateIcon() {
    // Qualified because the member function trayIcon() hides the free function of that name.
    tray_->setIcon(meterling::trayIcon(figure_, dimmed_, attention_));
}

void TrayStatusItem::setMenu(MenuDelegate* delegate) {
    requireMainThread("TrayStatusItem::setMenu");
    delegate_ = delegate;
    // The menu and its connection are made once; a later call only swaps the delegate and refills
    // the same menu.
    if (menu_ == nullptr) {
        menu_ = std::make_unique<StatusMenu>();
        connect(menu_.get(), &QMenu::aboutToShow, this, &TrayStatusItem::rebuildMenu);
        tray_->setContextMenu(menu_.get());
    }
    rebuildMenu();
}

void TrayStatusItem::menuNeedsRefresh() {
    requireMainThread("TrayStatusItem::menuNeedsRefresh");
    // An open menu is left alone so that entries do not change under the pointer; aboutToShow
    // rebuilds it at the next opening anyway.
    if (menu_ != nullptr && !menu_->isVisible())
        rebuildMenu();
}

void TrayStatusItem::rebuildMenu() {
    if (delegate_ == nullptr || menu_ == nullptr)
        return;
    Menu model;
    delegate_->menuNeedsUpdate(model);
    // The local copy lets the callback hold the delegate itself rather than this object, so
    // actions keep reporting to the delegate that supplied them.
    MenuDelegate* delegate = delegate_;
    fillMenu(*menu_, model, [delegate](const MenuItem& item) { delegate->perform(item); });
}

} // namespace meterling
