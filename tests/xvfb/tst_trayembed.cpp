#include "platform/TrayStatusItem.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QtTest>

using namespace meterling;

namespace {

const QString title = QStringLiteral("S 42% · W 40% · F 3% · L 20%");

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10'000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Every window in the trees below the windows of process `pid`.
QSet<WId> windowsBelow(qint64 pid) {
    QSet<WId> ids;
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-fA-F]+) "),
                                          QRegularExpression::MultilineOption);
    const QStringList tops =
        run(QStringLiteral("xdotool"), {"search", "--pid", QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& top : tops) {
        const QString tree = run(QStringLiteral("xwininfo"), {"-tree", "-id", top.trimmed()});
        for (auto it = child.globalMatch(tree); it.hasNext();)
            ids.insert(it.next().captured(1).toULongLong(nullptr, 16));
    }
    return ids;
}

// Our top-level window (the tray icon's) that lives inside the tray's windows; 0 if none.
WId embeddedIn(qint64 trayPid) {
    const QSet<WId> inTray = windowsBelow(trayPid);
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->internalWinId() != 0 && inTray.contains(w->internalWinId()))
            return w->internalWinId();
    }
    return 0;
}

// The centre of a window on the screen, as the X server has it: Qt does not learn where the tray
// put the window it took in.
QPoint screenCentre(WId window) {
    const QString info =
        run(QStringLiteral("xwininfo"), {"-id", QStringLiteral("0x%1").arg(window, 0, 16)});
    const auto field = [&](const char* name) {
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X") + field("Width") / 2,
            field("Absolute upper-left Y") + field("Height") / 2};
}

void moveMouse(QPoint to, bool click = false) {
    QStringList args{"mousemove", QString::number(to.x()), QString::number(to.y())};
    if (click)
        args << "click"
             << "1";
    run(QStringLiteral("xdotool"), args);
}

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
    status.setTitle(title);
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
    status.setTitle(title);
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
