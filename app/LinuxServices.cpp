/*
 * Builds a controller on the Linux services, runs it and takes it down again. startController()
 * makes the controller and queues its launch, startNotifications() can then attach an alerter, and
 * runUntilDone() runs the event loop and clears up after it. The functions returned for opening
 * and reading the history keep a reference to the log, so the log must outlive them.
 */
#include "app/LinuxServices.h"

#include "Version.h"
#include "app/Alerter.h"
#include "claude/ClaudeCode.h"
#include "claude/ClaudeProcesses.h"

#include "platform/linux/Procfs.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/TerminationSignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace meterling {

// Members are initialised in their declared order, whatever the order here: children,
// continuousTimers, settings and files exist before the fetcher that uses them, and the fetcher,
// outcomes, fetchLock and storeStamp before shared.
LinuxServices::LinuxServices(bool echoLog)
    : log(QByteArray(build::appId), echoLog), workspace(5000, claudeApplication()),
      fetcher(log, children, continuousTimers, settings, files),
      history(historyDatabasePath(), log), fetchLock(fetchLockPath(), log),
      storeStamp(storeStampPath()), shared(fetcher, outcomes, fetchLock, storeStamp, clock, log),
      statusLine(ownExecutable()) {}

std::function<std::unique_ptr<History>()> historyOpener(LinuxServices& services) {
    return [path = historyDatabasePath(), &log = services.log]() -> std::unique_ptr<History> {
        return std::make_unique<SqliteHistory>(path, log);
    };
}

std::function<std::optional<BehaviorsReport>(const QString& account)>
behaviorsReader(const QString& path, Log& log, SqliteDatabase::Mode mode) {
    return [path, &log, mode](const QString& account) -> std::optional<BehaviorsReport> {
        // Each call opens a connection that lasts only until it returns, so calls on different
        // threads share none. An account without an outcome, or whose outcome has no report, gives
        // nothing.
        SqliteHistory history(path, log, mode);
        const std::optional<Outcome> latest = SqliteOutcomeStore(history).latestOutcome(account);
        return latest ? latest->behaviors : std::nullopt;
    };
}

std::function<std::optional<BehaviorsReport>(const QString& account)>
behaviorsReader(LinuxServices& services) {
    return behaviorsReader(historyDatabasePath(), services.log, SqliteDatabase::Mode::readWrite);
}

std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application,
                                            std::optional<QString> onlyAccount) {
    // The controller is given services.shared and not services.fetcher, so its fetches go through
    // the lock and the stored outcomes.
    return std::make_unique<AppDelegate>(
        Services{services.log, services.settings, services.clock, services.timers,
                 services.workspace, services.shared, services.loginItem, application,
                 services.history, services.statusLine, services.logins},
        std::move(onlyAccount));
}

std::unique_ptr<AppDelegate> startController(LinuxServices& services, Application& platform,
                                             std::optional<QString> onlyAccount) {
    auto controller = makeController(services, platform, std::move(onlyAccount));
    // The controller is the timer's context object, so the launch is dropped if the controller is
    // destroyed before the loop gets to it.
    QTimer::singleShot(0, controller.get(), [delegate = controller.get()] {
        delegate->applicationDidFinishLaunching();
    });
    return controller;
}

int runUntilDone(std::unique_ptr<AppDelegate> controller, ChildProcessSet& children) {
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    // The controller goes before endAll(), so that it cannot start another fetch while the
    // remaining processes are being ended.
    controller.reset();
    children.endAll(FetchOptions{}.killGrace);
    return termination.exitStatus(status);
}

Alerter* startNotifications(AppDelegate& controller, LinuxServices& services, Notifier& notifier) {
    auto* alerter = new Alerter(controller, services.settings, notifier, services.alertLedger,
                                services.log, &controller);
    // The controller works out the pace before it tells of the outcome.
    alerter->setFullAt([&controller](const QString& account, LimitKind which, const Limit&) {
        // Accounts are looked up at the time of the call, so the answer follows the current
        // forecast; a name not in the list gives no time.
        for (const AccountState& state : controller.accounts()) {
            if (state.account.name == account)
                return which == LimitKind::session ? state.forecast.sessionFullAt
                                                   : state.forecast.weekFullAt;
        }
        return std::optional<Date>();
    });
    return alerter;
}

bool isInstalledExecutable(const QString& executable, const QString& installPrefix) {
    if (executable.isEmpty() || installPrefix.isEmpty())
        return false;
    const QString installed =
        QFileInfo(installPrefix + QStringLiteral("/bin/meterling")).canonicalFilePath();
    const QString running = QFileInfo(executable).canonicalFilePath();
    // A missing installed file has an empty canonical path, which must not match a running path
    // that is empty too.
    return !installed.isEmpty() && running == installed;
}

} // namespace meterling
