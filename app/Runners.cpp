/*
 * Starts the controller in one of two ways, as a tray application or as a writer of readout lines
 * to standard output, and runs the Qt event loop until it quits. Each runner creates the
 * application object first and stores it in `app`, because startController makes that object the
 * controller's parent. The services are locals of the runner, so the controller is deleted by hand
 * before they go out of scope.
 */
#include "Runners.h"

#include "ReadoutPrinter.h"
#include "SingleInstance.h"
#include "Version.h"
#include "platform/AppIcon.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace meterling {

// The entry point's globals: the application log, the shared application object and the one
// controller, set once and kept for the life of the process.
Log* log = nullptr;
QCoreApplication* app = nullptr;
AppDelegate* delegate = nullptr;

namespace {

void startController(LinuxServices& services, Application& application) {
    log = &services.log;
    delegate = makeController(services, application).release();
    delegate->setParent(app);
    // Launch set-up runs once the event loop has started, as a platform launch callback does.
    QTimer::singleShot(0, delegate, [] { delegate->applicationDidFinishLaunching(); });
}

bool writeLine(const QByteArray& line) {
    const QByteArray out = line + '\n';
    // The flush sends each line on at once and brings out a write error that fwrite, which only
    // fills a buffer, may not report.
    return std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout) ==
               static_cast<std::size_t>(out.size()) &&
           std::fflush(stdout) == 0;
}

} // namespace

LinuxServices::LinuxServices(bool echoLog) : log(QByteArray(build::appId), echoLog), fetcher(log) {}

std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application) {
    return std::make_unique<AppDelegate>(
        Services{services.log, services.settings, services.clock, services.timers,
                 services.workspace, services.fetcher, services.loginItem, application});
}

bool hasGraphicalSession() {
    // Looks only at the environment and tries no connection; a platform named in QT_QPA_PLATFORM
    // counts even with no display set.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runTray(int& argc, char** argv) {
    QApplication application(argc, argv);
    app = &application;
    QApplication::setApplicationName(QStringLiteral("Meterling"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(QString::fromLatin1(build::appId));
    QApplication::setWindowIcon(appIcon());
    // The About window is the only window; closing it must not end the tray application.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    // A second start ends here with status 0, before any services or controller exist.
    if (!instance.acquire()) {
        std::fprintf(stderr, "meterling: Meterling is already running in this session\n");
        return 0;
    }
    LinuxServices services(true);
    DesktopApplication desktop;
    startController(services, desktop);
    const int status = QApplication::exec();
    // Left to its parent `application`, which is declared first and so destroyed last, the
    // controller would outlive `services` and `desktop`, which it refers to.
    delete delegate;
    delegate = nullptr;
    return status;
}

int runHeadless(int& argc, char** argv, ReadoutFormat format) {
    QCoreApplication application(argc, argv);
    app = &application;
    QCoreApplication::setApplicationName(QStringLiteral("Meterling"));
    LinuxServices services(false);
    HeadlessApplication headless;
    startController(services, headless);
    // Connected before the event loop runs the queued launch set-up, so the printer misses no
    // state change that set-up causes.
    ReadoutPrinter printer(*delegate, services.settings, services.clock, format, writeLine);
    QObject::connect(&printer, &ReadoutPrinter::readerGone, &application, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    delete delegate;
    delegate = nullptr;
    return status;
}

} // namespace meterling
