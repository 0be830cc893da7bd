// The tray application as a user meets it, on a private X server with an XEmbed tray: the icon
// docks, its tooltip is the bar text of the tool's answer, its menu opens with all its rows, and
// the About window opens from it. Screenshots of the menu and the About window are kept.

#include "XTools.h"
#include "app/LinuxServices.h"
#include "app/TrayApp.h"
#include "platform/widgets/TrayStatusItem.h"

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

using namespace meterling;
using namespace meterling::xtools;

namespace {

template <typename T> T* visibleTopLevel(const std::function<bool(T*)>& match = {}) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* candidate = qobject_cast<T*>(w);
        if (candidate != nullptr && candidate->isVisible() && (!match || match(candidate)))
            return candidate;
    }
    return nullptr;
}

// The whole screen, once what was just shown has been drawn.
void keepScreenshot(const QString& name) {
    QTest::qWait(500);
    QDir().mkpath(QStringLiteral(METERLING_ARTIFACTS));
    const QString path = QStringLiteral(METERLING_ARTIFACTS "/") + name;
    QVERIFY2(QGuiApplication::primaryScreen()->grabWindow(0).save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

} // namespace

class TestTrayApp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsReadingMenuAndAbout();

private:
    QTemporaryDir home_;
};

void TestTrayApp::initTestCase() {
    QVERIFY(home_.isValid());
    const QString bin = home_.filePath(".local/bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-replies"), bin + "/claude"));
    QVERIFY(QFile::copy(QStringLiteral(METERLING_FIXTURES "/answer.jsonl"), bin + "/reply"));
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(".config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_.path().toUtf8());
    qputenv("XDG_STATE_HOME", home_.filePath(".local/state").toUtf8());
    QSettings settings(home_.filePath(".config/Meterling/Meterling.conf"), QSettings::IniFormat);
    settings.setValue("onlyWhileClaude", false);
    settings.setValue("showBudget", false);
}

void TestTrayApp::showsReadingMenuAndAbout() {
    const qint64 trayPid = qEnvironmentVariableIntValue("METERLING_TRAY_PID");
    QVERIFY2(trayPid > 0, "run under with-tray.sh");
    LinuxServices services(false);
    DesktopApplication desktop(historyOpener(services), services.settings);
    const auto delegate = makeController(services, desktop, std::nullopt);
    delegate->applicationDidFinishLaunching();

    QTRY_VERIFY_WITH_TIMEOUT(delegate->accounts().front().usage.has_value(), 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(embeddedIn(trayPid) != 0, 20'000);
    const QPoint icon = screenCentre(embeddedIn(trayPid));

    moveMouse(icon);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 20'000);
    QCOMPARE(QToolTip::text(), QStringLiteral("S 42% · W 40% · F 3%"));

    moveMouse(icon, true);
    StatusMenu* menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((menu = visibleTopLevel<StatusMenu>()) != nullptr, 20'000);
    const QList<QAction*> rows = menu->actions();
    // Six limit lines (session, week, Fable, budget, Opus, Sonnet) and the extra usage before
    // the status line; the captured answer has them all.
    QCOMPARE(rows.size(), 24);
    QVERIFY2(rows.at(0)->text().startsWith("Session 42% · resets in"),
             qPrintable(rows.at(0)->text()));
    QCOMPARE(rows.at(2)->text(), QStringLiteral("Fable 3% · resets in 0m"));
    QCOMPARE(rows.at(4)->text(), QStringLiteral("Opus 71% · resets in 0m"));
    QCOMPARE(rows.at(5)->text(), QStringLiteral("Sonnet 12% · resets in 0m"));
    QCOMPARE(rows.at(6)->text(), QStringLiteral("Extra usage 12.40 of 50.00 USD this month"));
    QVERIFY(rows.at(7)->isSeparator());
    QVERIFY(rows.at(8)->text().startsWith("Updated "));
    QVERIFY2(rows.at(8)->text().endsWith(" · Max plan"), qPrintable(rows.at(8)->text()));
    QCOMPARE(rows.at(9)->text(), QStringLiteral("Refresh now"));
    QVERIFY(rows.at(9)->isEnabled());
    QCOMPARE(rows.at(10)->menu()->actions().size(), 3);
    QCOMPARE(rows.at(14)->text(), QStringLiteral("Show highest other limit in menu bar"));
    QVERIFY(rows.at(14)->isCheckable() && !rows.at(14)->isChecked());
    QCOMPARE(rows.at(16)->text(), QStringLiteral("Notify near limits"));
    QVERIFY(rows.at(16)->isChecked());
    QCOMPARE(rows.at(18)->text(), QStringLiteral("Show in Claude Code's status line"));
    QVERIFY(rows.at(18)->isCheckable() && !rows.at(18)->isChecked());
    QCOMPARE(rows.at(19)->text(), QStringLiteral("Add account…"));
    QCOMPARE(rows.at(21)->text(), QStringLiteral("Usage History…"));
    QCOMPARE(rows.at(22)->text(), QStringLiteral("About Meterling"));
    QCOMPARE(rows.at(23)->text(), QStringLiteral("Quit"));
    keepScreenshot(QStringLiteral("tray-menu.png"));

    // From the bottom of the menu: Quit, then About Meterling.
    pressKeys({"Up", "Up", "Return"});
    QWidget* about = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((about = visibleTopLevel<QWidget>([](QWidget* w) {
                                  return w->windowTitle() == "About Meterling";
                              })) != nullptr,
                             20'000);
    QVERIFY(!menu->isVisible());
    keepScreenshot(QStringLiteral("about-window.png"));
    about->close();
    QVERIFY(!about->isVisible());
}

QTEST_MAIN(TestTrayApp)
#include "tst_trayapp.moc"
