#include "app/LinuxServices.h"

#include "Version.h"
#include "claude/ClaudeCode.h"

#include <QFileInfo>
#include <QTimer>

namespace meterling {

Log* log = nullptr;
QCoreApplication* app = nullptr;
AppDelegate* delegate = nullptr;

void ClaudeCodeFetcher::fetchUsage(std::function<void(UsageResult)> done) {
    meterling::fetchUsage(log_, std::move(done));
}

LinuxServices::LinuxServices(bool echoLog)
    : log(QByteArray(build::appId), echoLog), fetcher(log), history(historyDatabasePath(), log) {}

std::function<std::unique_ptr<History>()> historyOpener(LinuxServices& services) {
    return [path = historyDatabasePath(), &log = services.log]() -> std::unique_ptr<History> {
        return std::make_unique<SqliteHistory>(path, log);
    };
}

std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application) {
    return std::make_unique<AppDelegate>(Services{
        services.log, services.settings, services.clock, services.timers, services.workspace,
        services.fetcher, services.loginItem, application, services.history});
}

void startController(LinuxServices& services, Application& platform,
                     QCoreApplication& application) {
    log = &services.log;
    app = &application;
    delegate = makeController(services, platform).release();
    delegate->setParent(&application);
    new HistoryRecorder(*delegate, services.history, delegate);
    QTimer::singleShot(0, delegate, [] { delegate->applicationDidFinishLaunching(); });
}

bool isInstalledExecutable(const QString& executable, const QString& installPrefix) {
    if (executable.isEmpty() || installPrefix.isEmpty())
        return false;
    const QString installed =
        QFileInfo(installPrefix + QStringLiteral("/bin/meterling")).canonicalFilePath();
    const QString running = QFileInfo(executable).canonicalFilePath();
    return !installed.isEmpty() && running == installed;
}

} // namespace meterling
