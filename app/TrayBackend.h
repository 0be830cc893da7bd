#pragma once

#include "platform/StatusItem.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace meterling {

/// The two ways the status item reaches a panel.
enum class TrayKind {
    sni,    ///< our StatusNotifierItem, with the bar text as its label
    xembed, ///< Qt's QSystemTrayIcon, for panels without a StatusNotifierWatcher
};

/// The kind that METERLING_TRAY's value `value` forces ("sni" or "xembed"); none for anything
/// else, an empty value included.
std::optional<TrayKind> forcedTrayKind(const QString& value);

/// The kind to run: the forced one, else sni while a watcher is on the bus, else xembed.
TrayKind chooseTrayKind(std::optional<TrayKind> forced, bool watcherPresent);

/// Makes the status item of one kind.
using TrayItemFactory = std::function<std::unique_ptr<StatusItem>(TrayKind)>;

/// The real items: SniStatusItem (its icon drawn by trayIconImage, its icon files in a
/// ProcessFolder of kind "tray" under runtimeOrCacheDir()) or TrayStatusItem.
std::unique_ptr<StatusItem> makeTrayItem(TrayKind kind);

/// The status item that picks its backend at start and switches when a StatusNotifierWatcher
/// appears or goes away (unless one kind is forced). It keeps the current view and menu
/// delegate and hands them to whichever item is live, so a new item starts out current.
class TrayBackend final : public QObject, public StatusItem {
    Q_OBJECT
public:
    /// Starts with the kind `chooseTrayKind` picks now, made by `make`.
    explicit TrayBackend(std::optional<TrayKind> forced, TrayItemFactory make = makeTrayItem,
                         const QDBusConnection& connection = QDBusConnection::sessionBus(),
                         QObject* parent = nullptr);
    /// Ends the live item (it leaves the bus or the tray).
    ~TrayBackend() override;

    /// Always true.
    bool hasButton() const override { return true; }
    /// Passed on to the live item, now and after each switch.
    void setMonospacedDigitFont() override;
    /// Kept and passed on to the live item.
    void setView(const StatusView& view) override;
    /// Kept and passed on to the live item.
    void setMenu(MenuDelegate* delegate) override;
    /// Passed on to the live item.
    void menuNeedsRefresh() override;

    /// The kind of the live item.
    TrayKind kind() const { return kind_; }
    /// The live item.
    StatusItem* item() const { return item_.get(); }

signals:
    /// The live item was replaced by one of `kind`.
    void switched(meterling::TrayKind kind);

private:
    void follow();
    void start(TrayKind kind);

    std::optional<TrayKind> forced_;
    TrayItemFactory make_;
    QDBusConnection connection_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QTimer settle_;
    std::unique_ptr<StatusItem> item_;
    TrayKind kind_ = TrayKind::xembed;
    std::optional<StatusView> view_;
    MenuDelegate* delegate_ = nullptr;
    bool monospaced_ = false;
};

} // namespace meterling
