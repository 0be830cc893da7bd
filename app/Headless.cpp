#include "Headless.h"

#include "LinuxServices.h"
#include "ReadoutPrinter.h"
#include "Version.h"

#include <cstdio>

namespace meterling {

namespace {

class HeadlessStatusItem final : public StatusItem {
public:
    bool hasButton() const override { return true; }
    void setMonospacedDigitFont() override {}
    void setTitle(const QString&) override {}
    void setAppearsDisabled(bool) override {}
    void setMenu(MenuDelegate*) override {}
    void menuNeedsRefresh() override {}
};

class HeadlessWindow final : public Window {
public:
    void center() override {}
    void makeKeyAndOrderFront() override {}
};

bool writeLine(const QByteArray& line) {
    const QByteArray out = line + '\n';
    return std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout) ==
               static_cast<std::size_t>(out.size()) &&
           std::fflush(stdout) == 0;
}

} // namespace

std::unique_ptr<StatusItem> HeadlessApplication::makeStatusItem() {
    return std::make_unique<HeadlessStatusItem>();
}

std::unique_ptr<Window> HeadlessApplication::makeAboutWindow(const AboutView&) {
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
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runHeadless(int& argc, char** argv, ReadoutFormat format) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Meterling"));
    LinuxServices services(false);
    HeadlessApplication headless;
    startController(services, headless, application);
    ReadoutPrinter printer(*delegate, services.settings, services.clock, format, writeLine);
    QObject::connect(&printer, &ReadoutPrinter::readerGone, &application, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    delete delegate;
    delegate = nullptr;
    return status;
}

} // namespace meterling
