#pragma once

#include "platform/IconFolder.h"
#include "platform/StatusItem.h"
#include "platform/dbus/DBusTypes.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace meterling {

class DBusMenuExporter;
class SniAdaptor;

/// Draws the item's icon for a view at `size` x `size` pixels.
using StatusIconPainter = std::function<QImage(const StatusView& view, int size)>;

/// The bus name of the StatusNotifierWatcher that panels run.
inline const QString statusNotifierWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

/// The bus name a view of Meterling's own that draws the bar text in the panel (the GNOME Shell
/// extension) owns while it is there: `<application id>.PanelText`.
QString panelTextService();

/// Whether a StatusNotifierWatcher is on the bus of `connection`.
bool statusNotifierWatcherPresent(const QDBusConnection& connection);

/// `image` as a StatusNotifierItem picture: ARGB32 pixels in network byte order.
DBusImage dbusImage(const QImage& image);

/// The status item as a StatusNotifierItem of our own on the session bus, under the name
/// `org.kde.StatusNotifierItem-<pid>-1` at /StatusNotifierItem, with its menu over dbusmenu at
/// /MenuBar. The bar text is its `XAyatanaLabel` (drawn beside the icon by the panels that
/// know it), the tooltip, titled with the bar text, carries the detail lines, and the icon is
/// drawn by the injected painter. While `panelTextService()` has an owner the label is empty (one
/// text in the panel, not two); icon, tooltip and menu stay. It registers with the
/// StatusNotifierWatcher now, and a moment after each watcher that appears later (once that
/// watcher had time to find the items on the bus itself), and signals only what changed.
///
/// The icon goes out twice: as pictures (`IconPixmap`), and as PNG files in an icon theme of
/// its own (`IconThemePath`, `<folder>/icons`: `hicolor/<n>x<n>/apps/<name>.png` and the
/// `<name>-panel.png` that Ayatana hosts look for first, 16 to 48 pixels) named by `IconName`,
/// for the hosts that read only names. Each new picture gets a new name, as hosts keep what they
/// loaded for a name; the files of a picture no longer shown go a little later. While the view
/// asks for attention the `Status` is `NeedsAttention`, with the picture with the warning sign
/// as `AttentionIconName` and `AttentionIconPixmap`. `IconAccessibleDesc` and
/// `AttentionAccessibleDesc` are the view's figures in words.
class SniStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    /// The item, exported on `connection` and registered with the watcher when there is one;
    /// its icon files go to `folder` (none: pictures only).
    explicit SniStatusItem(StatusIconPainter painter, std::unique_ptr<IconFolder> folder = nullptr,
                           const QDBusConnection& connection = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);
    /// Takes the item off the bus, so that panels drop it.
    ~SniStatusItem() override;

    /// Always true: the panel's entry is the button.
    bool hasButton() const override { return true; }
    /// The panel draws the label in its own font: nothing to do.
    void setMonospacedDigitFont() override {}
    /// Shows `view`; sends the label, icon, attention, status and tooltip signals for what
    /// changed only, and tells the menu (DBusMenuExporter::update). A change of the tooltip's
    /// detail lines alone goes out a minute (countdownGapSeconds) after the last tooltip signal
    /// at the soonest; the ToolTip property has it at once.
    void setView(const StatusView& view) override;
    /// Exports the menu filled by `delegate`.
    void setMenu(MenuDelegate* delegate) override;
    /// Tells the menu that its state changed (DBusMenuExporter::update): hosts hear of rows
    /// added or removed at once, of changed texts when they next open the menu.
    void menuNeedsRefresh() override;

    /// The item's bus name.
    const QString& serviceName() const { return serviceName_; }
    /// Whether the bus name and the object are on the bus.
    bool isExported() const { return exported_; }
    /// Whether the current watcher accepted the item.
    bool isRegistered() const { return registered_; }
    /// The label hosts are given: the bar text, or nothing while another view shows it.
    QString label() const;
    /// The `IconThemePath` hosts are given; empty without icon files.
    const QString& iconThemePath() const { return themePath_; }
    /// The `IconName` of the picture shown; empty without icon files.
    const QString& iconName() const { return icon_.name; }
    /// The `AttentionIconName`; empty unless the view asks for attention.
    const QString& attentionIconName() const { return attention_.name; }
    /// The exported menu.
    DBusMenuExporter* menu() const { return menu_; }

signals:
    /// A watcher accepted the item (again).
    void registered();

private slots:
    // A watcher's StatusNotifierItemUnregistered: when it names this item, which is still up,
    // the item registers again (a few times per watcher at most).
    void watcherDropped(const QString& entry);

private:
    friend class SniAdaptor;
    // One picture of the icon at every size: for IconPixmap, and its files' name (empty when it
    // has none).
    struct Picture {
        QString name;
        DBusImageList pixmaps;
    };
    Picture draw(bool attention);
    // `slot` shows `next` from now on; the files of the picture it showed go a little later.
    void replace(Picture& slot, Picture next);
    void removeRetired();
    void sendToolTip();
    // Whether a watcher's `entry` (of RegisteredStatusNotifierItems) names this item.
    bool names(const QString& entry) const;
    void registerWithWatcher();
    // The watcher has the item: registered, and the host hears of the icon once more.
    void joined();
    // After a watcher appeared: registers unless the watcher already lists the item.
    void rejoinWatcher();
    void noteIconRead();
    void echoIcon();
    void setTextShownElsewhere(bool shown);

    QDBusConnection connection_;
    StatusIconPainter painter_;
    QString serviceName_;
    SniAdaptor* adaptor_;
    DBusMenuExporter* menu_;
    QDBusServiceWatcher* watcher_;
    QDBusServiceWatcher* panelText_;
    StatusView view_;
    std::unique_ptr<IconFolder> folder_;
    QString themePath_;
    Picture icon_;
    Picture attention_;
    QStringList retired_;
    QTimer retire_;
    QElapsedTimer toolTipSent_;
    QTimer toolTipHeld_;
    QString guide_;
    QElapsedTimer lastIconRead_;
    QTimer echo_;
    QTimer rejoin_;
    bool exported_ = false;
    bool registered_ = false;
    int rejoins_ = 0;
    bool textShownElsewhere_ = false;
};

} // namespace meterling
