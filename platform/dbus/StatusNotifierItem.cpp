#include "platform/dbus/StatusNotifierItem.h"

#include "Version.h"

#include "platform/MainThread.h"
#include "platform/dbus/DBusMenu.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>
#include <algorithm>
#include <array>

namespace meterling {

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// Panels pick the picture nearest their size; these cover 16 to 64 pixel panels.
constexpr std::array iconSizes{16, 22, 24, 32, 48, 64};
// A host that read the icon this recently may still be busy with that read when a new icon
// comes; it hears of the icon once more a moment later.
constexpr qint64 readSettleMs = 2000;
constexpr int echoDelayMs = 1000;
// A watcher that appears while the item is up (a panel restarted) may find the items already on
// the bus itself; a moment later the item registers unless the watcher lists it by then.
constexpr int rejoinDelayMs = 1500;
// How many times the item registers again with one watcher that dropped it while it was up.
constexpr int maxRejoins = 3;

DBusImageList iconPictures(const StatusIconPainter& painter, const StatusView& view) {
    DBusImageList pictures;
    for (int size : iconSizes)
        pictures.append(dbusImage(painter(view, size)));
    return pictures;
}

} // namespace

/// The `org.kde.StatusNotifierItem` interface of an SniStatusItem.
class SniAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(meterling::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(meterling::DBusImageList OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(meterling::DBusImageList AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(meterling::DBusToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ guide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)
public:
    explicit SniAdaptor(SniStatusItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QString::fromLatin1(build::appId); }
    QString title() const { return QStringLiteral("Meterling"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }
    // Every host then opens the same menu on a left click as on a right click.
    bool itemIsMenu() const { return true; }
    meterling::DBusImageList iconPixmap() const {
        item_->noteIconRead();
        return item_->icon_;
    }
    meterling::DBusImageList noPixmap() const { return {}; }
    meterling::DBusToolTip toolTip() const {
        return {QString(), {}, item_->view_.title, item_->view_.details.join(QLatin1Char('\n'))};
    }
    QString label() const { return item_->label(); }
    QString guide() const { return item_->label().isEmpty() ? QString() : item_->guide_; }
    uint orderingIndex() const { return 0; }

public slots:
    // The hosts open the menu themselves (ItemIsMenu); the clicks have nothing else to do.
    void ContextMenu(int x, int y) {
        Q_UNUSED(x)
        Q_UNUSED(y)
    }
    void Activate(int x, int y) {
        Q_UNUSED(x)
        Q_UNUSED(y)
    }
    void SecondaryActivate(int x, int y) {
        Q_UNUSED(x)
        Q_UNUSED(y)
    }
    void Scroll(int delta, const QString& orientation) {
        Q_UNUSED(delta)
        Q_UNUSED(orientation)
    }
    void ProvideXdgActivationToken(const QString& token) { Q_UNUSED(token) }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    SniStatusItem* item_;
};

QString panelTextService() {
    return QString::fromLatin1(build::appId) + QStringLiteral(".PanelText");
}

bool statusNotifierWatcherPresent(const QDBusConnection& connection) {
    const QDBusConnectionInterface* bus = connection.interface();
    return bus != nullptr && bus->isServiceRegistered(statusNotifierWatcherService).value();
}

DBusImage dbusImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    DBusImage picture{argb.width(), argb.height(), QByteArray()};
    picture.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    uchar* out = reinterpret_cast<uchar*>(picture.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(line[x], out);
    }
    return picture;
}

SniStatusItem::SniStatusItem(StatusIconPainter painter, const QDBusConnection& connection,
                             QObject* parent)
    : QObject(parent), connection_(connection), painter_(std::move(painter)),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                       .arg(QCoreApplication::applicationPid())),
      adaptor_(nullptr), menu_(nullptr), watcher_(nullptr), panelText_(nullptr) {
    registerDBusTypes();
    adaptor_ = new SniAdaptor(this);
    menu_ = new DBusMenuExporter(connection_, menuPath, this);
    icon_ = iconPictures(painter_, view_);
    echo_.setSingleShot(true);
    echo_.setInterval(echoDelayMs);
    connect(&echo_, &QTimer::timeout, this, &SniStatusItem::echoIcon);
    rejoin_.setSingleShot(true);
    rejoin_.setInterval(rejoinDelayMs);
    connect(&rejoin_, &QTimer::timeout, this, &SniStatusItem::rejoinWatcher);

    exported_ = connection_.registerObject(itemPath, this, QDBusConnection::ExportAdaptors) &&
                menu_->isRegistered() && connection_.registerService(serviceName_);

    watcher_ = new QDBusServiceWatcher(statusNotifierWatcherService, connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                registered_ = false;
                rejoins_ = 0;
                if (owner.isEmpty())
                    rejoin_.stop();
                else
                    rejoin_.start();
            });
    // GNOME's AppIndicator extension (46) can drop an item it fails to set up, which happens
    // when its own checks race on a busy machine; the item then asks to be shown again.
    connection_.connect(statusNotifierWatcherService, watcherPath, statusNotifierWatcherService,
                        QStringLiteral("StatusNotifierItemUnregistered"), this,
                        SLOT(watcherDropped(QString)));
    if (statusNotifierWatcherPresent(connection_))
        registerWithWatcher();

    panelText_ = new QDBusServiceWatcher(panelTextService(), connection_,
                                         QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(panelText_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                setTextShownElsewhere(!owner.isEmpty());
            });
    const QDBusConnectionInterface* bus = connection_.interface();
    textShownElsewhere_ = bus != nullptr && bus->isServiceRegistered(panelTextService()).value();
}

SniStatusItem::~SniStatusItem() {
    connection_.unregisterService(serviceName_);
    connection_.unregisterObject(itemPath);
}

void SniStatusItem::registerWithWatcher() {
    if (!exported_)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        statusNotifierWatcherService, watcherPath, statusNotifierWatcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    call.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* p) {
        p->deleteLater();
        if (!p->isError())
            joined();
    });
}

void SniStatusItem::joined() {
    registered_ = true;
    // The host reads the icon now; should that read cross a change, it reads it again.
    echo_.start();
    emit registered();
}

void SniStatusItem::rejoinWatcher() {
    if (!exported_)
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        statusNotifierWatcherService, watcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << statusNotifierWatcherService << QStringLiteral("RegisteredStatusNotifierItems");
    get.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* p) {
        p->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *p;
        const QStringList listed =
            reply.isError() ? QStringList() : reply.value().variant().toStringList();
        const bool found = std::any_of(listed.begin(), listed.end(),
                                       [this](const QString& entry) { return names(entry); });
        if (found)
            joined();
        else
            registerWithWatcher();
    });
}

bool SniStatusItem::names(const QString& entry) const {
    // Watchers name an item by its service name, or by the unique name and path it was found
    // at ("<unique>/StatusNotifierItem", "<unique>@/StatusNotifierItem").
    const QString unique = connection_.baseService();
    return entry == serviceName_ || entry.startsWith(unique + u'/') ||
           entry.startsWith(unique + u'@');
}

void SniStatusItem::watcherDropped(const QString& entry) {
    if (!registered_ || !names(entry))
        return;
    registered_ = false;
    if (rejoins_ >= maxRejoins)
        return;
    ++rejoins_;
    rejoin_.start();
}

QString SniStatusItem::label() const {
    return textShownElsewhere_ ? QString() : view_.title;
}

void SniStatusItem::setTextShownElsewhere(bool shown) {
    if (shown == textShownElsewhere_)
        return;
    textShownElsewhere_ = shown;
    emit adaptor_->XAyatanaNewLabel(label(), adaptor_->guide());
}

void SniStatusItem::noteIconRead() {
    lastIconRead_.start();
}

void SniStatusItem::echoIcon() {
    emit adaptor_->NewIcon();
}

void SniStatusItem::setView(const StatusView& view) {
    requireMainThread("SniStatusItem::setView");
    if (view == view_)
        return;
    const StatusView old = std::exchange(view_, view);
    if (view.session != old.session || view.dimmed != old.dimmed) {
        icon_ = iconPictures(painter_, view_);
        emit adaptor_->NewIcon();
        if (lastIconRead_.isValid() && lastIconRead_.elapsed() < readSettleMs)
            echo_.start();
    }
    if (view.title != old.title) {
        guide_ = view.guide;
        if (!textShownElsewhere_)
            emit adaptor_->XAyatanaNewLabel(view.title, guide_);
    }
    if (view.title != old.title || view.details != old.details)
        emit adaptor_->NewToolTip();
    // The menu shows the same detail lines.
    if (view.details != old.details)
        menu_->refresh();
}

void SniStatusItem::setMenu(MenuDelegate* delegate) {
    requireMainThread("SniStatusItem::setMenu");
    menu_->setDelegate(delegate);
}

void SniStatusItem::menuNeedsRefresh() {
    requireMainThread("SniStatusItem::menuNeedsRefresh");
    menu_->refresh();
}

} // namespace meterling

#include "StatusNotifierItem.moc"
