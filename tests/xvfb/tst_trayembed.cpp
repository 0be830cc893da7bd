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

struct OneItemMenu : MenuDelegate {
    int updates = 0;
    void menuNeedsUpdate(Menu& menu) override {
        ++updates;
        MenuItem status;
        status.kind = MenuItem::Kind::status;
        status.title = QStringLiteral("Updating…");
        status.enabled = false;
        menu = {status};
    }
    void perform(const MenuItem&) override {}
};

} // namespace

// Runs under tests/xvfb/with-tray.sh: a private X server with trayer as the XEmbed tray.
class TestTrayEmbed : public QObject {
    Q_OBJECT
private slots:
    void embedsAndShowsTitle();
    void leftClickOpensMenu();
    void waitsForHost();
};

void TestTrayEmbed::embedsAndShowsTitle() {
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
    const int before = delegate.updates;
    moveMouse(screenCentre(embeddedIn(trayPid)), true);
    QTRY_VERIFY_WITH_TIMEOUT(status.menu()->isVisible(), 20'000);
    QVERIFY(delegate.updates > before); // rebuilt as it opened
    QCOMPARE(status.menu()->actions().size(), 1);
    status.menu()->close();
}

// Without a tray the icon waits; once a tray starts, it docks there.
void TestTrayEmbed::waitsForHost() {
    if (qEnvironmentVariableIsSet("METERLING_TRAY_PID"))
        QSKIP("needs with-tray.sh --no-tray");
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayStatusItem status(200);
    status.setView({title, 42, false, {}});
    QVERIFY(!status.trayIcon()->isVisible());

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
