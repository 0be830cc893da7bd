#include "app/TrayApp.h"

#include "Version.h"
#include "app/LinuxServices.h"
#include "app/TrayBackend.h"
#include "platform/dbus/DesktopNotifications.h"
#include "platform/linux/SingleInstance.h"
#include "platform/widgets/AboutWindow.h"
#include "platform/widgets/AppIcon.h"

#include <QApplication>
#include <cstdio>

namespace meterling {

std::unique_ptr<StatusItem> DesktopApplication::makeStatusItem() {
    return std::make_unique<TrayBackend>(
        forcedTrayKind(QString::fromLocal8Bit(qgetenv("METERLING_TRAY"))));
}

std::unique_ptr<Window> DesktopApplication::makeAboutWindow(const AboutView& view) {
    return std::make_unique<AboutWindow>(view);
}

std::optional<QString> DesktopApplication::shortVersion() const {
    return QString::fromLatin1(build::version);
}

bool DesktopApplication::runsFromInstallLocation() const {
    return isInstalledExecutable(QCoreApplication::applicationFilePath(),
                                 QString::fromUtf8(build::installPrefix));
}

void DesktopApplication::terminate() {
    // Queued, so that the menu action finishes before the loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

int runTray(int& argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Meterling"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(QString::fromLatin1(build::appId));
    QApplication::setWindowIcon(appIcon());
    // The About window is the only window; closing it must not end the tray application.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "meterling: Meterling is already running in this session\n");
        return 0;
    }
    LinuxServices services(true);
    DesktopApplication desktop;
    auto controller = startController(services, desktop);
    DesktopNotifications notifier(services.log);
    startNotifications(*controller, services, notifier);
    return runUntilDone(std::move(controller));
}

} // namespace meterling
