#include "app/Headless.h"

#include "Version.h"
#include "app/CommandLine.h"
#include "app/LinuxServices.h"
#include "app/ReadoutPrinter.h"
#include "app/StandardOutput.h"

#include <QTimer>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace meterling {

namespace {

class HeadlessStatusItem final : public StatusItem {
public:
    bool hasButton() const override { return true; }
    void setMonospacedDigitFont() override {}
    void setView(const StatusView&) override {}
    void setMenu(MenuDelegate*) override {}
    void menuNeedsRefresh() override {}
};

class HeadlessWindow final : public Window {
public:
    void center() override {}
    void makeKeyAndOrderFront() override {}
};

// Whether the reader of standard output has gone (a closed pipe reports an error to its
// writer), so that a status bar's readout does not outlive the bar.
bool readerGone() {
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

} // namespace

std::unique_ptr<StatusItem> HeadlessApplication::makeStatusItem() {
    return std::make_unique<HeadlessStatusItem>();
}

std::unique_ptr<Window> HeadlessApplication::makeAboutWindow(const AboutView&) {
    return std::make_unique<HeadlessWindow>();
}

std::unique_ptr<Window> HeadlessApplication::makeHistoryWindow() {
    return std::make_unique<HeadlessWindow>();
}

std::optional<QString> HeadlessApplication::shortVersion() const {
    return QString::fromLatin1(build::version);
}

void HeadlessApplication::terminate() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

bool hasGraphicalSession() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // Qt platforms that draw without a display server (a framebuffer, VNC, or nothing at all)
    // still show the tray application; "xcb" or "wayland" alone, without their display, do not.
    const QString platform =
        qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    return platform == u"offscreen" || platform == u"minimal" || platform == u"vnc" ||
           platform == u"linuxfb" || platform == u"eglfs";
}

int runHeadless(int& argc, char** argv, ReadoutFormat format, const NotifierFactory& makeNotifier,
                const std::optional<QString>& account) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Meterling"));
    LinuxServices services(false);
    HeadlessApplication headless;
    std::unique_ptr<AppDelegate> controller = startController(services, headless, account);
    const std::unique_ptr<Notifier> notifier = makeNotifier ? makeNotifier(services.log) : nullptr;
    if (notifier)
        startNotifications(*controller, services, *notifier);
    // A reader that has gone ends the lines normally; any other write error is a failure.
    int writeError = 0;
    ReadoutPrinter printer(*controller, services.settings, services.clock, format,
                           [&writeError](const QByteArray& line) {
                               writeError = writeStandardOutput(line + '\n', GoneReader::end);
                               return writeError == 0;
                           });
    QObject::connect(&printer, &ReadoutPrinter::readerGone, &application, [&writeError] {
        QCoreApplication::exit(writeError == EPIPE ? exitStatus::ok : exitStatus::failed);
    });
    // Lines are written only on a change, which may be hours apart: look for a gone reader
    // now and then too.
    QTimer readerCheck;
    readerCheck.setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(&readerCheck, &QTimer::timeout, &application, [] {
        if (readerGone())
            QCoreApplication::quit();
    });
    readerCheck.start(10'000);
    return runUntilDone(std::move(controller), services.children);
}

} // namespace meterling
