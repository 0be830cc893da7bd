#include "dbus/BusPeer.h"
#include "dbus/TestWatcher.h"
#include "platform/dbus/DBusMenu.h"
#include "platform/dbus/DBusTypes.h"
#include "platform/dbus/StatusNotifierItem.h"
#include "platform/linux/ProcessFolder.h"
#include "usage/Readout.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace meterling;
using meterling::test::BusPeer;
using meterling::test::SignalLog;
using meterling::test::TestWatcher;

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Each picture is one colour that tells the view it was drawn for: red = the session figure,
// alpha = 255, green = 1 with the warning sign, blue = 1 when dimmed.
QImage paint(const StatusView& view, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(
        qRgba(int(view.session.value_or(0)), view.attention ? 1 : 0, view.dimmed ? 1 : 0, 255));
    return image;
}

// The first pixel of a picture as the bus carries it: ARGB.
QByteArray firstPixel(const QVariant& pictures) {
    const auto list = qdbus_cast<DBusImageList>(pictures.value<QDBusArgument>());
    return list.isEmpty() ? QByteArray() : list.at(0).pixels.left(4);
}

// The icon files of `name` in the theme at `themePath`, as hosts look them up.
QStringList themeFiles(const QString& themePath, const QString& name) {
    QStringList files;
    for (int size : {16, 22, 24, 32, 48})
        for (const QString& suffix : {QString(), QStringLiteral("-panel")})
            files << QStringLiteral("%1/hicolor/%2x%2/apps/%3%4.png")
                         .arg(themePath)
                         .arg(size)
                         .arg(name, suffix);
    return files;
}

bool allExist(const QStringList& files) {
    return std::all_of(files.begin(), files.end(),
                       [](const QString& file) { return QFileInfo::exists(file); });
}

bool noneExists(const QStringList& files) {
    return std::none_of(files.begin(), files.end(),
                        [](const QString& file) { return QFileInfo::exists(file); });
}

StatusView viewOf(const QString& title, std::int64_t session, const QString& status) {
    return {title,
            session,
            false,
            {QStringLiteral("Session %1%").arg(session), status},
            labelGuide(title),
            QStringLiteral("Session %1 percent.").arg(session)};
}

// A menu of one info line whose text the test sets.
class LineDelegate : public MenuDelegate {
public:
    QString line = QStringLiteral("Updated 10:00");
    void menuNeedsUpdate(Menu& menu) override {
        MenuItem item;
        item.kind = MenuItem::Kind::info;
        item.title = line;
        menu = {item};
    }
    void perform(const MenuItem&) override {}
};

QStringList members(const SignalLog& log) {
    QStringList names;
    for (const QDBusMessage& m : log.messages)
        names.append(m.member());
    return names;
}

} // namespace

class TestSni : public QObject {
    Q_OBJECT

private slots:
    void picturesAreArgbInNetworkOrder();

    void init();
    void cleanup();
    void exportsItemProperties();
    void signalsOnlyWhatChanged();
    void eachPictureHasANameOfItsOwn();
    void asksForAttentionUntilTheViewNoLongerDoes();
    void withoutAFolderPicturesAlone();
    void registersWithEachWatcher();
    void aWatcherThatFoundTheItemIsNotAskedAgain();
    void aWatcherThatDroppedTheItemIsAskedAgain();
    void hostReadingDuringAChangeHearsOfItAgain();
    void labelStepsBackWhileAPanelViewShowsTheText();

private:
    std::unique_ptr<SniStatusItem> makeItem(bool withFolder = true) {
        auto item = std::make_unique<SniStatusItem>(
            paint, withFolder ? std::make_unique<ProcessFolder>(base_->path(), "tray") : nullptr);
        if (!item->isExported())
            return nullptr;
        host_->listen(item->serviceName(), itemPath, itemInterface,
                      {"NewIcon", "NewAttentionIcon", "NewToolTip", "XAyatanaNewLabel", "NewTitle",
                       "NewStatus"},
                      log_);
        host_->listen(item->serviceName(), QStringLiteral("/MenuBar"),
                      QStringLiteral("com.canonical.dbusmenu"),
                      {"ItemsPropertiesUpdated", "LayoutUpdated"}, log_);
        return item;
    }
    QVariant read(const SniStatusItem& item, const QString& name) {
        return host_->property(item.serviceName(), itemPath, itemInterface, name);
    }

    std::unique_ptr<BusPeer> host_;
    std::unique_ptr<TestWatcher> watcher_;
    std::unique_ptr<QTemporaryDir> base_;
    SignalLog log_;
};

void TestSni::picturesAreArgbInNetworkOrder() {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
    image.setPixel(1, 0, qRgba(0xaa, 0xbb, 0xcc, 0xdd));
    const DBusImage picture = dbusImage(image);
    QCOMPARE(picture.width, 2);
    QCOMPARE(picture.height, 1);
    QCOMPARE(picture.pixels, QByteArray::fromHex("44112233ddaabbcc"));
}

void TestSni::init() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    log_.messages.clear();
    host_ = std::make_unique<BusPeer>(QStringLiteral("host"));
    watcher_ = std::make_unique<TestWatcher>();
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
}

void TestSni::cleanup() {
    watcher_.reset();
    host_.reset();
}

void TestSni::exportsItemProperties() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    QCOMPARE(
        item->serviceName(),
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));
    const QString title = QStringLiteral("S 42% \u00B7 W 40%");
    item->setView(viewOf(title, 42, QStringLiteral("Updated 10:00")));

    const QDBusMessage all = host_->call(item->serviceName(), itemPath,
                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("GetAll"), {itemInterface});
    QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
    const QVariantMap p = qdbus_cast<QVariantMap>(all.arguments().at(0));
    QCOMPARE(p.value("Id").toString(), QStringLiteral("org.meterling.Meterling"));
    QCOMPARE(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
    QCOMPARE(p.value("Title").toString(), QStringLiteral("Meterling"));
    QCOMPARE(p.value("Status").toString(), QStringLiteral("Active"));
    QCOMPARE(p.value("ItemIsMenu").toBool(), true);
    QCOMPARE(p.value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
    QCOMPARE(p.value("XAyatanaLabel").toString(), title);
    QCOMPARE(p.value("XAyatanaLabelGuide").toString(), QStringLiteral("S 100% \u00B7 W 100%"));
    QCOMPARE(p.value("IconAccessibleDesc").toString(), QStringLiteral("Session 42 percent."));
    QCOMPARE(p.value("AttentionAccessibleDesc").toString(), QStringLiteral("Session 42 percent."));
    QCOMPARE(p.value("AttentionIconName").toString(), QString());
    QCOMPARE(firstPixel(p.value("AttentionIconPixmap")), QByteArray());

    // The same picture as files of a theme in the item's folder, for hosts that read names: a
    // PNG at each size (and the "-panel" name Ayatana hosts try first) equal to the pixmap.
    const QString themePath = p.value("IconThemePath").toString();
    const QString name = p.value("IconName").toString();
    QVERIFY(themePath.startsWith(base_->filePath("Meterling/tray.")));
    QVERIFY(themePath.endsWith(QStringLiteral("/icons")));
    QVERIFY2(QRegularExpression(QStringLiteral("^meterling-[0-9a-f]{16}$")).match(name).hasMatch(),
             qPrintable(name));
    QCOMPARE(item->iconName(), name);
    QVERIFY(QFileInfo::exists(themePath + QStringLiteral("/hicolor/index.theme")));
    const QStringList files = themeFiles(themePath, name);
    QVERIFY(allExist(files));
    for (const QString& file : files) {
        const QImage image(file);
        QCOMPARE(image.width(), image.height());
        QCOMPARE(image.pixel(0, 0), qRgba(42, 0, 0, 255));
    }

    const auto pictures = qdbus_cast<DBusImageList>(p.value("IconPixmap").value<QDBusArgument>());
    QList<int> sizes;
    for (const DBusImage& picture : pictures) {
        sizes.append(picture.width);
        QCOMPARE(picture.height, picture.width);
        QCOMPARE(picture.pixels.size(), picture.width * picture.height * 4);
        QCOMPARE(picture.pixels.left(4), QByteArray::fromHex("ff2a0000"));
    }
    QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48, 64}));

    const auto tip = qdbus_cast<DBusToolTip>(p.value("ToolTip").value<QDBusArgument>());
    QCOMPARE(tip.title, title);
    QCOMPARE(tip.body, QStringLiteral("Session 42%\nUpdated 10:00"));

    // The menu the item names is there.
    const QDBusMessage layout = host_->call(item->serviceName(), QStringLiteral("/MenuBar"),
                                            QStringLiteral("com.canonical.dbusmenu"),
                                            QStringLiteral("GetLayout"), {0, -1, QStringList()});
    QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
}

void TestSni::signalsOnlyWhatChanged() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    LineDelegate delegate;
    item->setMenu(&delegate);
    host_->flush(item->serviceName());
    QCOMPARE(members(log_), QStringList{"LayoutUpdated"});
    log_.messages.clear();
    const StatusView first = viewOf(QStringLiteral("S 42% \u00B7 W 40%"), 42, delegate.line);

    item->setView(first);
    item->setView(first);
    item->menuNeedsRefresh();
    host_->flush(item->serviceName());
    QCOMPARE(members(log_).join(u' '), QStringLiteral("NewIcon XAyatanaNewLabel NewToolTip"));
    const QDBusMessage label = log_.messages.at(1);
    QCOMPARE(label.arguments(), (QVariantList{QStringLiteral("S 42% \u00B7 W 40%"),
                                              QStringLiteral("S 100% \u00B7 W 100%")}));

    // Only the detail lines moved on, a moment after the tooltip went out (a reading right
    // after a countdown): the tooltip has them, hosts hear of them a minute after the last
    // signal (or with a new bar text). The menu keeps the line until a host is about to show
    // it, and sends it then, before its answer.
    log_.messages.clear();
    delegate.line = QStringLiteral("Updated 10:01");
    StatusView next = viewOf(first.title, 42, delegate.line);
    item->setView(next);
    item->menuNeedsRefresh();
    host_->flush(item->serviceName());
    QCOMPARE(members(log_), QStringList{});
    const auto held = qdbus_cast<DBusToolTip>(read(*item, "ToolTip").value<QDBusArgument>());
    QCOMPARE(held.body, QStringLiteral("Session 42%\nUpdated 10:01"));
    host_->call(item->serviceName(), QStringLiteral("/MenuBar"),
                QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"), {0});
    host_->flush(item->serviceName());
    QCOMPARE(members(log_).join(u' '), QStringLiteral("ItemsPropertiesUpdated"));

    // Only the words change (the same percent, paused): hosts hear of the icon, whose
    // description it is.
    log_.messages.clear();
    next.spoken = QStringLiteral("Session 42 percent. Paused.");
    item->setView(next);
    host_->flush(item->serviceName());
    QCOMPARE(members(log_), QStringList{"NewIcon"});
    QCOMPARE(read(*item, "IconAccessibleDesc").toString(), next.spoken);

    log_.messages.clear();
    // A new bar text goes out at once, with the detail lines held back.
    next = viewOf(QStringLiteral("S 43% \u00B7 W 40%"), 43, delegate.line);
    item->setView(next);
    next.dimmed = true;
    item->setView(next);
    host_->flush(item->serviceName());
    QCOMPARE(members(log_), (QStringList{"NewIcon", "XAyatanaNewLabel", "NewToolTip", "NewIcon"}));
    QCOMPARE(log_.messages.at(1).arguments().at(0).toString(),
             QStringLiteral("S 43% \u00B7 W 40%"));
}

// A new picture goes out under a new name (hosts keep what they loaded for a name); the files
// of the old one go a little later, and all of them with the item.
void TestSni::eachPictureHasANameOfItsOwn() {
    auto item = makeItem();
    QVERIFY(item != nullptr);
    item->setView(viewOf(QStringLiteral("S 42% \u00B7 W 40%"), 42, QString()));
    const QString themePath = item->iconThemePath();
    const QString first = item->iconName();
    QVERIFY(allExist(themeFiles(themePath, first)));

    // The bar text alone changes: the picture, and its name, stay.
    item->setView(viewOf(QStringLiteral("S 42% \u00B7 W 41%"), 42, QString()));
    QCOMPARE(item->iconName(), first);
    item->setView(viewOf(QStringLiteral("S 43% \u00B7 W 41%"), 43, QString()));
    const QString second = item->iconName();
    QVERIFY(second != first);
    QCOMPARE(read(*item, "IconName").toString(), second);
    QCOMPARE(read(*item, "IconThemePath").toString(), themePath);
    QVERIFY(allExist(themeFiles(themePath, second)));
    QCOMPARE(QImage(themeFiles(themePath, second).at(2)).pixel(0, 0), qRgba(43, 0, 0, 255));
    // The same figure again is another picture all the same: a host may hold the first name.
    item->setView(viewOf(QStringLiteral("S 42% \u00B7 W 41%"), 42, QString()));
    QVERIFY(item->iconName() != first);
    QTRY_VERIFY_WITH_TIMEOUT(noneExists(themeFiles(themePath, first)), 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(noneExists(themeFiles(themePath, second)), 30'000);
    QVERIFY(allExist(themeFiles(themePath, item->iconName())));

    const QString folder = QFileInfo(themePath).path();
    item.reset();
    QVERIFY(!QFileInfo::exists(folder));
}

void TestSni::asksForAttentionUntilTheViewNoLongerDoes() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    StatusView view = viewOf(QStringLiteral("S 85% \u00B7 W 40%"), 85, QString());
    item->setView(view);
    host_->flush(item->serviceName());
    log_.messages.clear();

    view.attention = true;
    view.spoken = QStringLiteral("Session 85 percent. Near the limit: session.");
    item->setView(view);
    host_->flush(item->serviceName());
    // Ayatana hosts read the attention icon when they hear of it and take the one they have
    // when the status changes: the icon comes first.
    QCOMPARE(members(log_).join(u' '), QStringLiteral("NewIcon NewAttentionIcon NewStatus"));
    QCOMPARE(log_.named("NewStatus").at(0).arguments(), QVariantList{"NeedsAttention"});
    QCOMPARE(read(*item, "Status").toString(), QStringLiteral("NeedsAttention"));
    const QString attention = read(*item, "AttentionIconName").toString();
    QVERIFY(!attention.isEmpty() && attention != item->iconName());
    QVERIFY(allExist(themeFiles(item->iconThemePath(), attention)));
    // The warning sign is drawn in the attention picture only.
    QCOMPARE(firstPixel(read(*item, "AttentionIconPixmap")), QByteArray::fromHex("ff550100"));
    QCOMPARE(firstPixel(read(*item, "IconPixmap")), QByteArray::fromHex("ff550000"));
    QCOMPARE(QImage(themeFiles(item->iconThemePath(), attention).at(0)).pixel(0, 0),
             qRgba(85, 1, 0, 255));
    QCOMPARE(read(*item, "AttentionAccessibleDesc").toString(), view.spoken);

    // A new figure while it lasts: both pictures anew.
    log_.messages.clear();
    view.session = 90;
    item->setView(view);
    host_->flush(item->serviceName());
    QCOMPARE(members(log_).join(u' '), QStringLiteral("NewIcon NewAttentionIcon"));
    QVERIFY(read(*item, "AttentionIconName").toString() != attention);
    QCOMPARE(firstPixel(read(*item, "AttentionIconPixmap")), QByteArray::fromHex("ff5a0100"));

    // The limit reset: active again, no attention picture.
    log_.messages.clear();
    const QString last = item->attentionIconName();
    view.attention = false;
    view.spoken = QStringLiteral("Session 90 percent.");
    item->setView(view);
    host_->flush(item->serviceName());
    QCOMPARE(members(log_).join(u' '), QStringLiteral("NewIcon NewAttentionIcon NewStatus"));
    QCOMPARE(log_.named("NewStatus").at(0).arguments(), QVariantList{"Active"});
    QCOMPARE(read(*item, "Status").toString(), QStringLiteral("Active"));
    QCOMPARE(read(*item, "AttentionIconName").toString(), QString());
    QCOMPARE(firstPixel(read(*item, "AttentionIconPixmap")), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(noneExists(themeFiles(item->iconThemePath(), last)), 30'000);
}

// Without a folder for files the item still works, with pictures alone.
void TestSni::withoutAFolderPicturesAlone() {
    const auto item = makeItem(false);
    QVERIFY(item != nullptr);
    StatusView view = viewOf(QStringLiteral("S 85% \u00B7 W 40%"), 85, QString());
    view.attention = true;
    item->setView(view);
    QCOMPARE(read(*item, "IconThemePath").toString(), QString());
    QCOMPARE(read(*item, "IconName").toString(), QString());
    QCOMPARE(read(*item, "AttentionIconName").toString(), QString());
    QCOMPARE(read(*item, "Status").toString(), QStringLiteral("NeedsAttention"));
    QCOMPARE(firstPixel(read(*item, "IconPixmap")), QByteArray::fromHex("ff550000"));
    QCOMPARE(firstPixel(read(*item, "AttentionIconPixmap")), QByteArray::fromHex("ff550100"));
}

void TestSni::registersWithEachWatcher() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    QVERIFY(!item->isRegistered());
    QVERIFY(watcher_->start());
    QTRY_COMPARE(watcher_->registrations, QStringList{item->serviceName()});
    QCOMPARE(watcher_->senders, QStringList{QDBusConnection::sessionBus().baseService()});
    QTRY_VERIFY(item->isRegistered());

    // The panel restarts; meanwhile the reading changes.
    watcher_->stop();
    QTRY_VERIFY(!item->isRegistered());
    const QString title = QStringLiteral("S 7% \u00B7 W 8%");
    item->setView(viewOf(title, 7, QStringLiteral("Updated 11:00")));
    QVERIFY(watcher_->start());
    QTRY_COMPARE(watcher_->registrations.size(), 2);
    QCOMPARE(watcher_->registrations.last(), item->serviceName());
    QTRY_VERIFY(item->isRegistered());
    QCOMPARE(read(*item, "XAyatanaLabel").toString(), title);
}

// A restarted watcher that found the item on the bus by itself lists it; registering again
// would make it reset an item it is still setting up (GNOME's AppIndicator extension then
// drops it), so the item only takes note.
void TestSni::aWatcherThatFoundTheItemIsNotAskedAgain() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    QVERIFY(watcher_->start());
    QTRY_VERIFY(item->isRegistered());
    watcher_->stop();
    QTRY_VERIFY(!item->isRegistered());
    QSignalSpy registered(item.get(), &SniStatusItem::registered);
    QVERIFY(watcher_->start({item->serviceName()}));
    QVERIFY(registered.wait(10'000));
    QVERIFY(item->isRegistered());
    QCOMPARE(watcher_->registrations, QStringList{item->serviceName()});
}

// A watcher that drops the item while it is up (it failed to set it up) is asked again, three
// times at most, so that a watcher that keeps refusing is not asked for ever.
void TestSni::aWatcherThatDroppedTheItemIsAskedAgain() {
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    QVERIFY(watcher_->start());
    QTRY_VERIFY(item->isRegistered());
    for (int drop = 1; drop <= 4; ++drop) {
        watcher_->drop(item->serviceName());
        QTRY_VERIFY(!item->isRegistered());
        if (drop <= 3) {
            QTRY_COMPARE_WITH_TIMEOUT(watcher_->registrations.size(), 1 + drop, 10'000);
            QTRY_VERIFY(item->isRegistered());
        }
    }
    QTest::qWait(3000);
    QCOMPARE(watcher_->registrations.size(), 4);
    QVERIFY(!item->isRegistered());
    // Another entry, or a watcher's restart, starts the count anew.
    watcher_->drop(QStringLiteral("org.kde.StatusNotifierItem-1-1"));
    watcher_->stop();
    QVERIFY(watcher_->start());
    QTRY_COMPARE_WITH_TIMEOUT(watcher_->registrations.size(), 5, 10'000);
}

void TestSni::hostReadingDuringAChangeHearsOfItAgain() {
    QVERIFY(watcher_->start());
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    QTRY_VERIFY(item->isRegistered());
    // A host that read everything as it registered hears of the icon once more.
    QTRY_COMPARE_WITH_TIMEOUT(members(log_), QStringList{"NewIcon"}, 3000);

    log_.messages.clear();
    const auto stale = qdbus_cast<DBusImageList>(read(*item, "IconPixmap").value<QDBusArgument>());
    QCOMPARE(stale.at(0).pixels.left(4), QByteArray::fromHex("ff000000"));
    item->setView(viewOf(QStringLiteral("S 50% \u00B7 W 8%"), 50, QString()));
    QTRY_COMPARE_WITH_TIMEOUT(log_.named("NewIcon").size(), 2, 3000);
    const auto current =
        qdbus_cast<DBusImageList>(read(*item, "IconPixmap").value<QDBusArgument>());
    QCOMPARE(current.at(0).pixels.left(4), QByteArray::fromHex("ff320000"));
}

void TestSni::labelStepsBackWhileAPanelViewShowsTheText() {
    // The name the GNOME Shell extension owns while it shows the bar text itself.
    const QString panelText = QStringLiteral("org.meterling.Meterling.PanelText");
    const QString title = QStringLiteral("S 42% \u00B7 W 40%");
    const QString guide = QStringLiteral("S 100% \u00B7 W 100%");
    BusPeer extension(QStringLiteral("extension"));
    QVERIFY(extension.connection().registerService(panelText));

    // Started while the extension shows the text: icon, tooltip and menu, but no label.
    const auto item = makeItem();
    QVERIFY(item != nullptr);
    item->setView(viewOf(title, 42, QStringLiteral("Updated 10:00")));
    QCOMPARE(read(*item, "XAyatanaLabel").toString(), QString());
    QCOMPARE(read(*item, "XAyatanaLabelGuide").toString(), QString());
    const auto tip = qdbus_cast<DBusToolTip>(read(*item, "ToolTip").value<QDBusArgument>());
    QCOMPARE(tip.title, title);
    host_->flush(item->serviceName());
    QVERIFY(log_.named("XAyatanaNewLabel").isEmpty());

    // The extension is disabled: the label comes back, and hosts hear of it.
    QVERIFY(extension.connection().unregisterService(panelText));
    QTRY_COMPARE(read(*item, "XAyatanaLabel").toString(), title);
    QTRY_COMPARE(log_.named("XAyatanaNewLabel").size(), 1);
    QCOMPARE(log_.named("XAyatanaNewLabel").at(0).arguments(), (QVariantList{title, guide}));

    // Enabled again: the label goes, and a new reading meanwhile does not bring it back.
    log_.messages.clear();
    QVERIFY(extension.connection().registerService(panelText));
    QTRY_COMPARE(read(*item, "XAyatanaLabel").toString(), QString());
    item->setView(
        viewOf(QStringLiteral("S 43% \u00B7 W 40%"), 43, QStringLiteral("Updated 10:01")));
    host_->flush(item->serviceName());
    QCOMPARE(read(*item, "XAyatanaLabel").toString(), QString());
    const QList<QDBusMessage> labels = log_.named("XAyatanaNewLabel");
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.at(0).arguments(), (QVariantList{QString(), QString()}));
}

QTEST_GUILESS_MAIN(TestSni)
#include "tst_sni.moc"
