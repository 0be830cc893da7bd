/*
 * Starts Meterling's two windowed modes and gives the tray application its desktop parts.
 * runTray() makes sure it is alone in the session, builds the services, the desktop and the
 * controller on top of them, and runs until done. Through DesktopApplication the controller's side
 * gets its tray item, windows and folder dialog. runHistoryWindow() shows the history window by
 * itself, without a controller, and reads the database without writing to it.
 */
#include "app/TrayApp.h"

#include "Version.h"
#include "app/LinuxServices.h"
#include "app/SettingsReaders.h"
#include "app/TrayBackend.h"
#include "platform/dbus/DesktopNotifications.h"
#include "platform/linux/NotificationIdFile.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TerminationSignals.h"
#include "platform/linux/XdgDirs.h"
#include "platform/widgets/AboutWindow.h"
#include "platform/widgets/AppIcon.h"
#include "platform/widgets/HistoryWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <cstdio>

namespace meterling {

namespace {

// What the history window offers: the accounts the settings list, and the one the bar text
// shows (the first where it shows them all).
std::function<HistoryAccounts()> historyAccounts(const Settings& settings) {
    // Holds the settings by reference, so they must outlive every window given this function. They
    // are read on each call, so accounts changed in the meantime are offered too.
    return [&settings] {
        HistoryAccounts offered{configuredAccounts(settings), QString()};
        offered.shown =
            panelAccount(settings, offered.accounts)
                .value_or(offered.accounts.empty() ? QString() : offered.accounts.front().name);
        return offered;
    };
}

} // namespace

DesktopApplication::DesktopApplication(std::function<std::unique_ptr<History>()> openHistory,
                                       const Settings& settings)
    : openHistory_(std::move(openHistory)), settings_(settings) {}

// METERLING_TRAY in the environment can force the kind of tray; it is read each time an item is
// made.
std::unique_ptr<StatusItem> DesktopApplication::makeStatusItem() {
    return std::make_unique<TrayBackend>(
        forcedTrayKind(QString::fromLocal8Bit(qgetenv("METERLING_TRAY"))));
}

std::unique_ptr<Window> DesktopApplication::makeAboutWindow(const AboutView& view) {
    return std::make_unique<AboutWindow>(view);
}

std::unique_ptr<Window> DesktopApplication::makeHistoryWindow() {
    auto window = std::make_unique<HistoryWindow>(
        openHistory_, [] { return SystemClock().now(); }, historyAccounts(settings_));
    // The window gets the reader as it stands at this moment, which is why runTray() sets it
    // before the controller starts.
    window->setBehaviorsReader(readBehaviors_);
    window->followStore(std::make_unique<StampFile>(storeStampPath()));
    return window;
}

std::optional<QString> DesktopApplication::shortVersion() const {
    return QString::fromLatin1(build::version);
}

// The status menu enables "Launch at login" on this answer, which compares the running executable
// with the install prefix the program was built for.
bool DesktopApplication::runsFromInstallLocation() const {
    return isInstalledExecutable(ownExecutable(), QString::fromUtf8(build::installPrefix));
}

std::optional<QString> DesktopApplication::chooseFolder(const QString& title) {
    // Dot folders are where Claude Code keeps its configurations.
    QFileDialog dialog(nullptr, title, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFilter(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // A cancelled dialog and one accepted without a selection give the same answer, none, so the
    // caller has one case to handle.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void DesktopApplication::terminate() {
    // Queued, so that the menu action finishes before the loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

namespace {

// The name, version, desktop entry and icon every window of ours carries.
void nameApplication() {
    // Both entry points call this right after constructing QApplication and before making a
    // window, so that the first window already has the name and icon.
    QApplication::setApplicationName(QStringLiteral("Meterling"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(QString::fromLatin1(build::appId));
    QApplication::setWindowIcon(appIcon());
}

} // namespace

int runTray(int& argc, char** argv) {
    QApplication application(argc, argv);
    nameApplication();
    // Closing the About or the history window must not end the tray application.
    QApplication::setQuitOnLastWindowClosed(false);

    // Acquired before the services are made, so a second start leaves without building any of
    // them. That start returns 0: finding Meterling running is not a failure. The object is a
    // local and lasts until runTray() returns.
    SingleInstance instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "meterling: Meterling is already running in this session\n");
        return 0;
    }
    // Declared before `desktop`, which uses its settings and history opener, and therefore
    // destroyed after it.
    LinuxServices services(true);
    DesktopApplication desktop(historyOpener(services), services.settings);
    desktop.setBehaviorsReader(behaviorsReader(services));
    auto controller = startController(services, desktop, std::nullopt);
    DesktopNotifications notifier(
        services.log, QDBusConnection::sessionBus(),
        std::make_unique<NotificationIdFile>(NotificationIdFile::inRuntimeDir(xdgRuntimeDir()),
                                             services.log));
    // Notifications are connected once the controller exists and before the event loop runs.
    startNotifications(*controller, services, notifier);
    return runUntilDone(std::move(controller), services.children);
}

} // namespace meterling

namespace meterling {

// Takes no SingleInstance, so it can run beside the tray application. Quitting on the last closed
// window is left at Qt's default, so closing this window ends the program.
int runHistoryWindow(int& argc, char** argv) {
    QApplication application(argc, argv);
    nameApplication();
    SystemLog log(build::appId, true);
    // Settings and log are declared before the window because its callbacks refer to them; locals
    // are destroyed in reverse order, so the window goes first.
    const QtSettingsStore settings;
    HistoryWindow window(
        [path = historyDatabasePath(), &log]() -> std::unique_ptr<History> {
            return std::make_unique<SqliteHistory>(path, log, SqliteDatabase::Mode::readOnly);
        },
        [] { return SystemClock().now(); }, historyAccounts(settings));
    window.setBehaviorsReader(
        behaviorsReader(historyDatabasePath(), log, SqliteDatabase::Mode::readOnly));
    window.followStore(std::make_unique<StampFile>(storeStampPath()));
    // A termination signal leaves through the normal event loop exit, so the locals are still
    // destroyed in order. exitStatus() then settles what is returned, given the loop's own result.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &application,
                     &QApplication::quit);
    window.center();
    window.makeKeyAndOrderFront();
    return termination.exitStatus(QApplication::exec());
}

} // namespace meterling
