/*
 * Supplies what the controller asks of its platform in two forms: a tray icon and a Qt About
 * window, or objects that draw nothing and discard what they are given. Both forms take the
 * version from the build and quit through the same queued call, so terminate() returns before the
 * event loop ends.
 */
#include "DesktopServices.h"

#include "Version.h"
#include "platform/AboutWindow.h"
#include "platform/TrayStatusItem.h"
#include "usage/ClaudeCode.h"

#include <QCoreApplication>
#include <QFileInfo>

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

void quitEventLoop() {
    // Queued, so that a menu action finishes before the loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

} // namespace

std::unique_ptr<StatusItem> DesktopApplication::makeStatusItem() {
    return std::make_unique<TrayStatusItem>();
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
    quitEventLoop();
}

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
    quitEventLoop();
}

void ClaudeCodeFetcher::fetchUsage(std::function<void(UsageResult)> done) {
    // The qualified name reaches the free function; unqualified, the member of the same name would
    // hide it, and that one takes a single argument.
    meterling::fetchUsage(log_, std::move(done));
}

bool isInstalledExecutable(const QString& executable, const QString& installPrefix) {
    if (executable.isEmpty() || installPrefix.isEmpty())
        return false;
    // Both paths are resolved through symbolic links before they are compared, so with the prefix
    // /usr a link elsewhere that leads to /usr/bin/meterling counts as installed.
    const QString installed =
        QFileInfo(installPrefix + QStringLiteral("/bin/meterling")).canonicalFilePath();
    const QString running = QFileInfo(executable).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; without the first test, two
    // missing files would compare equal.
    return !installed.isEmpty() && running == installed;
}

} // namespace meterling
