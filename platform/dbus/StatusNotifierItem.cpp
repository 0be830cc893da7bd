#include "platform/dbus/StatusNotifierItem.h"

#include "Version.h"

#include "platform/MainThread.h"
#include "platform/dbus/DBusMenu.h"
#include "usage/Countdown.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>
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
// The sizes of the icon files: the panels that read names ask for 16 (GNOME), 22 (LXQt) and
// 24 (Ayatana) pixels.
constexpr std::array fileSizes{16, 22, 24, 32, 48};
// A host that was told of a new picture may still draw the old one for a moment (or load it
// once more at another size): its files stay this long.
constexpr int retireDelayMs = 10'000;
// Hosts hear of a change of the tooltip's detail lines alone (a countdown, the time of the last
// update) once in this long at most; a new bar text goes out at once.
constexpr qint64 toolTipGapMs = static_cast<qint64>(countdownGapSeconds * 1000);
// A host that read the icon this recently may still be busy with that read when a new icon
// comes; it hears of the icon once more a moment later.
constexpr qint64 readSettleMs = 2000;
constexpr int echoDelayMs = 1000;
// A watcher that appears while the item is up (a panel restarted) may find the items already on
// the bus itself; a moment later the item registers unless the watcher lists it by then.
constexpr int rejoinDelayMs = 1500;
// How many times the item registers again with one watcher that dropped it while it was up.
constexpr int maxRejoins = 3;

// The theme's files of the picture `name`, relative to the item's folder.
QStringList pictureFiles(const QString& name) {
    QStringList files;
    for (int size : fileSizes) {
        const QString folder = QStringLiteral("icons/hicolor/%1x%1/apps/").arg(size);
        files << folder + name + QStringLiteral(".png")
              << folder + name + QStringLiteral("-panel.png");
    }
    return files;
}

// The theme's description, for hosts that read the theme from this folder alone.
QByteArray themeIndex() {
    QByteArray index = "[Icon Theme]\nName=Hicolor\nComment=Meterling's tray icon\nDirectories=";
    QByteArray folders;
    for (int size : fileSizes) {
        const QByteArray folder =
            QByteArray::number(size) + 'x' + QByteArray::number(size) + "/apps";
        index += (size == fileSizes.front() ? "" : ",") + folder;
        folders += "\n[" + folder + "]\nSize=" + QByteArray::number(size) +
                   "\nContext=Applications\nType=Fixed\n";
    }
    return index + '\n' + folders;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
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
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(meterling::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(meterling::DBusImageList OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(meterling::DBusImageList AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDesc)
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
    QString status() const {
        return item_->view_.attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
    }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }
    // Every host then opens the same menu on a left click as on a right click.
    bool itemIsMenu() const { return true; }
    QString iconThemePath() const { return item_->themePath_; }
    QString iconName() const { return item_->icon_.name; }
    meterling::DBusImageList iconPixmap() const {
        item_->noteIconRead();
        return item_->icon_.pixmaps;
    }
    QString attentionIconName() const { return item_->attention_.name; }
    meterling::DBusImageList attentionIconPixmap() const { return item_->attention_.pixmaps; }
    QString accessibleDesc() const { return item_->view_.spoken; }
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

SniStatusItem::SniStatusItem(StatusIconPainter painter, std::unique_ptr<IconFolder> folder,
                             const QDBusConnection& connection, QObject* parent)
    : QObject(parent), connection_(connection), painter_(std::move(painter)),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                       .arg(QCoreApplication::applicationPid())),
      adaptor_(nullptr), menu_(nullptr), watcher_(nullptr), panelText_(nullptr),
      folder_(std::move(folder)) {
    registerDBusTypes();
    adaptor_ = new SniAdaptor(this);
    menu_ = new DBusMenuExporter(connection_, menuPath, this);
    // Plasma takes the folder's name before "icons" for the application's; the path must end so.
    if (folder_ && !folder_->path().isEmpty() &&
        folder_->store({{QStringLiteral("icons/hicolor/index.theme"), themeIndex()}}))
        themePath_ = folder_->path() + QStringLiteral("/icons");
    icon_ = draw(false);
    retire_.setSingleShot(true);
    retire_.setInterval(retireDelayMs);
    connect(&retire_, &QTimer::timeout, this, &SniStatusItem::removeRetired);
    toolTipHeld_.setSingleShot(true);
    connect(&toolTipHeld_, &QTimer::timeout, this, &SniStatusItem::sendToolTip);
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

SniStatusItem::Picture SniStatusItem::draw(bool attention) {
    StatusView view = view_;
    view.attention = attention;
    Picture picture;
    std::vector<std::pair<QString, QByteArray>> files;
    const QString name =
        QStringLiteral("meterling-%1")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QStringList names = pictureFiles(name);
    for (int size : iconSizes) {
        const QImage image = painter_(view, size);
        picture.pixmaps.append(dbusImage(image));
        const auto at = std::find(fileSizes.begin(), fileSizes.end(), size);
        if (at == fileSizes.end() || themePath_.isEmpty())
            continue;
        const QByteArray bytes = png(image);
        const qsizetype index = 2 * (at - fileSizes.begin());
        files.emplace_back(names[index], bytes);
        files.emplace_back(names[index + 1], bytes);
    }
    if (!files.empty()) {
        if (folder_->store(files))
            picture.name = name;
        else
            folder_->remove(names);
    }
    return picture;
}

void SniStatusItem::replace(Picture& slot, Picture next) {
    if (!slot.name.isEmpty()) {
        retired_ << pictureFiles(slot.name);
        if (!retire_.isActive())
            retire_.start();
    }
    slot = std::move(next);
}

void SniStatusItem::removeRetired() {
    if (folder_)
        folder_->remove(std::exchange(retired_, {}));
}

void SniStatusItem::setView(const StatusView& view) {
    requireMainThread("SniStatusItem::setView");
    if (view == view_)
        return;
    const StatusView old = std::exchange(view_, view);
    const bool redrawn = view.session != old.session || view.dimmed != old.dimmed;
    if (redrawn) {
        replace(icon_, draw(false));
        if (lastIconRead_.isValid() && lastIconRead_.elapsed() < readSettleMs)
            echo_.start();
    }
    const bool attentionDrawn = view.attention && (redrawn || !old.attention);
    if (attentionDrawn)
        replace(attention_, draw(true));
    else if (!view.attention && old.attention)
        replace(attention_, {});
    // The descriptions come with the icons: hosts read them when they hear of one.
    const bool described = view.spoken != old.spoken;
    if (redrawn || described)
        emit adaptor_->NewIcon();
    // Ayatana hosts take the attention icon they read last when the status changes.
    if (attentionDrawn || view.attention != old.attention || (described && view.attention))
        emit adaptor_->NewAttentionIcon();
    if (view.attention != old.attention)
        emit adaptor_->NewStatus(adaptor_->status());
    if (view.title != old.title) {
        guide_ = view.guide;
        if (!textShownElsewhere_)
            emit adaptor_->XAyatanaNewLabel(view.title, guide_);
    }
    if (view.title != old.title) {
        sendToolTip();
    } else if (view.details != old.details && !toolTipHeld_.isActive()) {
        // A reading right after a countdown moved on would make two signals in a second.
        const qint64 since = toolTipSent_.isValid() ? toolTipSent_.elapsed() : toolTipGapMs;
        if (since >= toolTipGapMs)
            sendToolTip();
        else
            toolTipHeld_.start(static_cast<int>(toolTipGapMs - since));
    }
    // The menu shows the same detail lines.
    if (view.details != old.details)
        menu_->update();
}

void SniStatusItem::sendToolTip() {
    toolTipHeld_.stop();
    toolTipSent_.start();
    emit adaptor_->NewToolTip();
}

void SniStatusItem::setMenu(MenuDelegate* delegate) {
    requireMainThread("SniStatusItem::setMenu");
    menu_->setDelegate(delegate);
}

void SniStatusItem::menuNeedsRefresh() {
    requireMainThread("SniStatusItem::menuNeedsRefresh");
    menu_->update();
}

} // namespace meterling

#include "StatusNotifierItem.moc"
