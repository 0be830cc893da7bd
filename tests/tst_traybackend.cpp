/*
 * Checks which kind of tray item is in use, sni or xembed, and how a live backend reacts when a
 * watcher comes or goes on the session bus. The choice is first tested as a plain function of the
 * forced value and the watcher's presence. The bus tests then start and stop a TestWatcher around
 * a TrayBackend and look at the item it holds after the switch. Both skip themselves when no
 * session bus address is set.
 */
#include "app/TrayBackend.h"
#include "dbus/BusPeer.h"
#include "dbus/TestWatcher.h"
#include "platform/dbus/DBusMenu.h"
#include "platform/dbus/StatusNotifierItem.h"
#include "platform/widgets/TrayStatusItem.h"

#include <QDir>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace meterling;
using meterling::test::BusPeer;
using meterling::test::TestWatcher;

namespace {

// Replaces the menu with a single item, so a child count of 1 in an item's menu shows that it was
// filled from here.
class OneLineDelegate : public MenuDelegate {
public:
    void menuNeedsUpdate(Menu& menu) override {
        MenuItem item;
        item.title = QStringLiteral("Quit");
        item.action = MenuAction::terminate;
        menu = {item};
    }
    void perform(const MenuItem&) override {}
};

} // namespace

class TestTrayBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chooseTrayKind_data();
    void chooseTrayKind();
    void followsTheWatcher();
    void forcedKindStays();

private:
    QTemporaryDir runtime_;
};

void TestTrayBackend::initTestCase() {
    QVERIFY(runtime_.isValid());
    // Must come before a backend is built: followsTheWatcher later lists this folder and expects
    // to find nothing left in it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

void TestTrayBackend::chooseTrayKind_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("watcher");
    QTest::addColumn<TrayKind>("kind");
    QTest::newRow("watcher") << QString() << true << TrayKind::sni;
    QTest::newRow("no watcher") << QString() << false << TrayKind::xembed;
    QTest::newRow("forced sni") << QStringLiteral("sni") << false << TrayKind::sni;
    QTest::newRow("forced xembed") << QStringLiteral("xembed") << true << TrayKind::xembed;
    // Upper case does not force sni: with no watcher the outcome is xembed, the same as for an
    // empty variable.
    QTest::newRow("unknown value") << QStringLiteral("SNI") << false << TrayKind::xembed;
}

void TestTrayBackend::chooseTrayKind() {
    QFETCH(QString, variable);
    QFETCH(bool, watcher);
    QFETCH(TrayKind, kind);
    // The qualified name is needed because this member function hides the free function of the
    // same name.
    QCOMPARE(meterling::chooseTrayKind(forcedTrayKind(variable), watcher), kind);
}

void TestTrayBackend::followsTheWatcher() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    BusPeer host(QStringLiteral("host"));
    TestWatcher watcher;
    OneLineDelegate delegate;
    const StatusView view{QStringLiteral("S 42% \u00B7 W 40%"), 42, false, {}};
    {
        // The inner scope destroys the backend before the runtime folder is checked below.
        TrayBackend backend(std::nullopt);
        QSignalSpy switched(&backend, &TrayBackend::switched);
        QCOMPARE(backend.kind(), TrayKind::xembed);
        QVERIFY(dynamic_cast<TrayStatusItem*>(backend.item()) != nullptr);
        backend.setMenu(&delegate);
        // Menu and view are given once, to the xembed stage; the backend has to hand them on to
        // whatever item replaces it.
        backend.setView(view);

        QVERIFY(watcher.start());
        QTRY_COMPARE_WITH_TIMEOUT(backend.kind(), TrayKind::sni, 5000);
        // The item is looked up again after a switch, since the earlier one has been replaced.
        const auto* sni = dynamic_cast<SniStatusItem*>(backend.item());
        QVERIFY(sni != nullptr);
        QTRY_COMPARE(watcher.registrations, QStringList{sni->serviceName()});
        // The new item starts with the current text and menu.
        QCOMPARE(host.property(sni->serviceName(), QStringLiteral("/StatusNotifierItem"),
                               QStringLiteral("org.kde.StatusNotifierItem"),
                               QStringLiteral("XAyatanaLabel"))
                     .toString(),
                 view.title);
        QCOMPARE(sni->menu()->rows().at(0).children.size(), std::size_t(1));

        watcher.stop();
        QTRY_COMPARE_WITH_TIMEOUT(backend.kind(), TrayKind::xembed, 5000);
        const auto* tray = dynamic_cast<TrayStatusItem*>(backend.item());
        QVERIFY(tray != nullptr);
        QCOMPARE(tray->trayIcon()->toolTip(), view.title);
        QCOMPARE(tray->menu()->actions().size(), 1);
        // One switch to sni and one back to xembed; the starting kind is not counted.
        QCOMPARE(switched.size(), 2);
    }
    QCOMPARE(QDir(runtime_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestTrayBackend::forcedKindStays() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    TestWatcher watcher;
    TrayBackend backend(TrayKind::sni);
    QSignalSpy switched(&backend, &TrayBackend::switched);
    QCOMPARE(backend.kind(), TrayKind::sni);
    QVERIFY(watcher.start());
    // The item registers by itself once a watcher is there; the backend stays as it is.
    QTRY_COMPARE(watcher.registrations.size(), 1);
    // Leaves time for an unwanted switch to happen before the count is read.
    QTest::qWait(1500);
    QCOMPARE(switched.size(), 0);
}

QTEST_MAIN(TestTrayBackend)
#include "tst_traybackend.moc"
