/*
 * Picks the tray item to run and replaces it when the StatusNotifierWatcher comes or goes. An
 * owner change on the bus only restarts a timer; once that runs out, follow() asks the bus again
 * and calls start() if the answer differs from the running kind. The setters store what they are
 * given, and start() replays it to the next item.
 */
#include "app/TrayBackend.h"

#include "platform/MainThread.h"
#include "platform/dbus/StatusNotifierItem.h"
#include "platform/linux/ProcessFolder.h"
#include "platform/linux/XdgDirs.h"
#include "platform/widgets/TrayIcon.h"
#include "platform/widgets/TrayStatusItem.h"

#include <QDBusServiceWatcher>

namespace meterling {

namespace {

// A panel restart takes the watcher away for a moment; the item is only replaced when the
// bus still says the same after this long.
constexpr int settleMs = 1000;

} // namespace

std::optional<TrayKind> forcedTrayKind(const QString& value) {
    if (value == QLatin1String("sni"))
        return TrayKind::sni;
    if (value == QLatin1String("xembed"))
        return TrayKind::xembed;
    return std::nullopt;
}

TrayKind chooseTrayKind(std::optional<TrayKind> forced, bool watcherPresent) {
    if (forced)
        return *forced;
    return watcherPresent ? TrayKind::sni : TrayKind::xembed;
}

std::unique_ptr<StatusItem> makeTrayItem(TrayKind kind) {
    if (kind == TrayKind::xembed)
        return std::make_unique<TrayStatusItem>();
    return std::make_unique<SniStatusItem>(
        [](const StatusView& view, int size) {
            return trayIconImage(view.session, view.dimmed, size, view.attention);
        },
        std::make_unique<ProcessFolder>(runtimeOrCacheDir(), QStringLiteral("tray")));
}

TrayBackend::TrayBackend(std::optional<TrayKind> forced, TrayItemFactory make,
                         const QDBusConnection& connection, QObject* parent)
    : QObject(parent), forced_(forced), make_(std::move(make)), connection_(connection) {
    // A forced kind needs neither watch nor timer, so follow() never runs and the kind stays
    // fixed.
    if (!forced_) {
        watcher_ = new QDBusServiceWatcher(statusNotifierWatcherService, connection_,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
        // Starting a running timer restarts it, so owner changes at 0 and 400 ms lead to one
        // follow(), at 1400 ms.
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { settle_.start(); });
        settle_.setSingleShot(true);
        settle_.setInterval(settleMs);
        connect(&settle_, &QTimer::timeout, this, &TrayBackend::follow);
    }
    // Comes after the watch is set up, so that a watcher appearing after this check is still
    // noticed. From here on the other methods use item_ unchecked, so make_ must return an item.
    start(chooseTrayKind(forced_, statusNotifierWatcherPresent(connection_)));
}

TrayBackend::~TrayBackend() = default;

void TrayBackend::follow() {
    const TrayKind kind = chooseTrayKind(forced_, statusNotifierWatcherPresent(connection_));
    if (kind == kind_ && item_ != nullptr)
        return;
    start(kind);
    // Sent after start(), so a slot that calls item() or kind() gets the new one. The first start,
    // in the constructor, sends nothing.
    emit switched(kind);
}

void TrayBackend::start(TrayKind kind) {
    // The old item leaves the bus (or the tray) before the new one arrives.
    item_.reset();
    kind_ = kind;
    item_ = make_(kind);
    // A fresh item knows nothing of earlier calls; what was not set yet is skipped.
    if (monospaced_)
        item_->setMonospacedDigitFont();
    if (view_)
        item_->setView(*view_);
    if (delegate_ != nullptr)
        item_->setMenu(delegate_);
}

void TrayBackend::setMonospacedDigitFont() {
    monospaced_ = true;
    item_->setMonospacedDigitFont();
}

void TrayBackend::setView(const StatusView& view) {
    requireMainThread("TrayBackend::setView");
    view_ = view;
    item_->setView(view);
}

void TrayBackend::setMenu(MenuDelegate* delegate) {
    requireMainThread("TrayBackend::setMenu");
    delegate_ = delegate;
    item_->setMenu(delegate);
}

void TrayBackend::menuNeedsRefresh() {
    item_->menuNeedsRefresh();
}

} // namespace meterling
