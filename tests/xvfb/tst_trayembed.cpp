/*
 * Drives a TrayStatusItem with real pointer and key input and checks what a tray process and the
 * menu delegates make of it. Tests that need a tray read its process id from the environment,
 * build their own item, and wait until embeddedIn() finds a docked window before touching it. The
 * delegates fill the menu on request and record what reached them, which is what the tests assert
 * on. waitsForHost needs the opposite setting, no tray at the start, so one run cannot cover all
 * the tests.
 */
#include "XTools.h"
#include "platform/widgets/TrayStatusItem.h"

#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QtTest>

using namespace meterling;
using namespace meterling::xtools;

namespace {

const QString title = QStringLiteral("S 42% · W 40% · F 3% · L 20%");

// Counts how often the menu is asked for, so a test can tell a rebuild on opening from a menu
// filled earlier.
struct OneItemMenu : MenuDelegate {
    int updates = 0;
    void menuNeedsUpdate(Menu& menu) override {
        ++updates;
        MenuItem status;
        status.kind = MenuItem::Kind::status;
        status.title = QStringLiteral("Updating…");
        status.enabled = false;
        // Assigning replaces the old rows, so repeated updates still leave one row, the number
        // leftClickOpensMenu expects.
        menu = {status};
    }
    void perform(const MenuItem&) override {}
};

// Refresh (Ctrl+R), a submenu with one command, and Quit (Ctrl+Q); remembers what was performed.
struct KeyedMenu : MenuDelegate {
    QList<MenuAction> performed;
    void menuNeedsUpdate(Menu& menu) override {
        MenuItem refresh;
        refresh.title = QStringLiteral("Refresh");
        refresh.action = MenuAction::tick;
        refresh.keyEquivalent = QStringLiteral("r");
        MenuItem about;
        about.title = QStringLiteral("About");
        about.action = MenuAction::showAbout;
        MenuItem more;
        more.kind = MenuItem::Kind::submenu;
        more.title = QStringLiteral("More");
        more.submenu = {about};
        MenuItem quit;
        quit.title = QStringLiteral("Quit");
        quit.action = MenuAction::terminate;
        quit.keyEquivalent = QStringLiteral("q");
        // The order matters to shownShortcutsAct, which finds More as action 1 and reaches it with
        // two presses of Down.
        menu = {refresh, more, quit};
    }
    void perform(const MenuItem& item) override { performed << item.action; }
};

} // namespace

// Runs under tests/xvfb/with-tray.sh: a private X server with trayer as the XEmbed tray.
class TestTrayEmbed : public QObject {
    Q_OBJECT
private slots:
    void embedsAndShowsTitle();
    void leftClickOpensMenu();
    void shownShortcutsAct_data();
    void shownShortcutsAct();
    void waitsForHost();
};

void TestTrayEmbed::embedsAndShowsTitle() {
    // An unset or non-numeric variable reads as 0, so the check below also catches a run without
    // the tray script.
    const qint64 trayPid = qEnvironmentVariableIntValue("METERLING_TRAY_PID");
    QVERIFY2(trayPid > 0, "run under with-tray.sh");
    TrayStatusItem status(200);
    status.setView({title, 42, false, {}});
    QTRY_VERIFY_WITH_TIMEOUT(embeddedIn(trayPid) != 0, 20'000);

    // Hovering the docked icon shows the title as its tooltip.
    moveMouse(screenCentre(embeddedIn(trayPid)));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 20'000);
    QCOMPARE(QToolTip::text(), title);
    moveMouse({0, 700});
}

void TestTrayEmbed::leftClickOpensMenu() {
    const qint64 trayPid = qEnvironmentVariableIntValue("METERLING_TRAY_PID");
    QVERIFY2(trayPid > 0, "run under with-tray.sh");
    TrayStatusItem status(200);
    OneItemMenu delegate;
    status.setMenu(&delegate);
    QTRY_VERIFY_WITH_TIMEOUT(embeddedIn(trayPid) != 0, 20'000);
    // Taken after docking, so updates made before the click cannot satisfy the later comparison.
    const int before = delegate.updates;
    // The icon's window is given as a lambda, so it can be looked up afresh rather than fixed at
    // one id.
    QVERIFY(clickUntil([&] { return embeddedIn(trayPid); },
                       [&] { return status.menu()->isVisible(); }));
    QVERIFY(delegate.updates > before); // rebuilt as it opened
    QCOMPARE(status.menu()->actions().size(), 1);
    status.menu()->close();
}

// Qt Test calls this before shownShortcutsAct and then runs that test once for each row, with a
// new status item and delegate.
void TestTrayEmbed::shownShortcutsAct_data() {
    QTest::addColumn<bool>("inSubmenu"); // the submenu is opened first, and has the keyboard
    QTest::addColumn<QString>("key");    // an xdotool key name
    QTest::addColumn<int>("action");     // a MenuAction
    QTest::newRow("Ctrl+R") << false << "ctrl+r" << int(MenuAction::tick);
    QTest::newRow("Ctrl+Q") << false << "ctrl+q" << int(MenuAction::terminate);
    // Quit belongs to the outer menu, so this row checks that its shortcut still works while the
    // submenu is open.
    QTest::newRow("Ctrl+Q in the submenu") << true << "ctrl+q" << int(MenuAction::terminate);
}

// The open menu has the keyboard, so the shortcuts it shows are handled while it is open.
void TestTrayEmbed::shownShortcutsAct() {
    QFETCH(bool, inSubmenu);
    QFETCH(QString, key);
    QFETCH(int, action);
    const qint64 trayPid = qEnvironmentVariableIntValue("METERLING_TRAY_PID");
    QVERIFY2(trayPid > 0, "run under with-tray.sh");
    TrayStatusItem status(200);
    KeyedMenu delegate;
    status.setMenu(&delegate);
    QTRY_VERIFY_WITH_TIMEOUT(embeddedIn(trayPid) != 0, 20'000);
    QVERIFY(clickUntil([&] { return embeddedIn(trayPid); },
                       [&] { return status.menu()->isVisible(); }));
    if (inSubmenu) {
        // The first Down selects Refresh, the second More, and Right opens its submenu.
        pressKeys({"Down", "Down", "Right"});
        QMenu* more = status.menu()->actions().at(1)->menu();
        QTRY_VERIFY_WITH_TIMEOUT(more->isVisible(), 20'000);
    }
    pressKeys({key});
    // Key presses arrive through the X server, so the result has to be waited for. A shortcut must
    // perform exactly one action.
    QTRY_COMPARE_WITH_TIMEOUT(delegate.performed.size(), 1, 20'000);
    QCOMPARE(int(delegate.performed.front()), action);
    QTRY_VERIFY_WITH_TIMEOUT(!status.menu()->isVisible(), 20'000);
}

// Without a tray the icon waits; once a tray starts, it docks there.
void TestTrayEmbed::waitsForHost() {
    if (qEnvironmentVariableIsSet("METERLING_TRAY_PID"))
        QSKIP("needs with-tray.sh --no-tray");
    // If a tray were already there, the icon could show at once and the wait would not be tested.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayStatusItem status(200);
    status.setView({title, 42, false, {}});
    QVERIFY(!status.trayIcon()->isVisible());

    // If a later check fails and returns early, the destructor of QProcess kills the tray, so it
    // does not outlive the test.
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    QVERIFY(trayer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(status.trayIcon()->isVisible(), 20'000);
    QTRY_VERIFY_WITH_TIMEOUT(embeddedIn(trayer.processId()) != 0, 20'000);
    QCOMPARE(status.trayIcon()->toolTip(), title);
    trayer.terminate();
    trayer.waitForFinished();
}

QTEST_MAIN(TestTrayEmbed)
#include "tst_trayembed.moc"
