#pragma once

#include "app/AppDelegate.h"
#include "app/SharedReading.h"
#include "claude/ClaudeCode.h"
#include "claude/StatusLineSetup.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/UsageFetcher.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/FileLockLine.h"
#include "platform/linux/ProcAppWatcher.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/QtTimerFactory.h"
#include "platform/linux/SqliteAlertLedger.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SqliteOutcomeStore.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemFileProbe.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/XdgAutostart.h"

#include <QCoreApplication>
#include <memory>

namespace meterling {

/// The Linux services a controller runs on, apart from the application itself; settings, the
/// tool, the autostart folder and the history are found through the environment ($HOME,
/// $XDG_CONFIG_HOME, $XDG_STATE_HOME).
struct LinuxServices {
    /// `echoLog`: the log also goes to standard error.
    explicit LinuxServices(bool echoLog);

    SystemLog log;
    QtSettingsStore settings;
    /// What looking for the tool asks of the file system.
    SystemFileProbe files;
    SystemClock clock;
    QtTimerFactory timers;
    ProcAppWatcher workspace;
    /// The processes the fetches start; made before the fetcher and gone after it.
    ChildProcessSet children;
    BootTimerFactory continuousTimers;
    ClaudeCodeFetcher fetcher;
    XdgAutostart loginItem;
    SqliteHistory history;
    /// The newest outcome of each account, in the history's database.
    SqliteOutcomeStore outcomes{history};
    /// Where given alerts are remembered across restarts and processes: the history's database.
    SqliteAlertLedger alerts{history.database()};
    AlertLedger* alertLedger = &alerts;
    FileLockLine fetchLock;
    StampFile storeStamp;
    /// The controller's outcomes: the tool, shared with the user's other processes.
    SharedReading shared;
    /// Meterling's entry in Claude Code's settings, running this executable.
    ClaudeSettingsStatusLine statusLine;
    ClaudeLoginFolders logins;
};

/// Opens a further connection to the history of `services` (same file, same log), e.g. for a
/// worker thread; the result may be called from any thread while `services` lives.
std::function<std::unique_ptr<History>()> historyOpener(LinuxServices& services);

/// Reads, on a connection of its own to the history of `services` (same file, same log), the
/// newest report of what uses the limits of an account (its stored name); may be called from any
/// thread while `services` lives.
std::function<std::optional<BehaviorsReport>(const QString& account)>
behaviorsReader(LinuxServices& services);

/// Reads that report from the history file at `path` alone (read-only), logging to `log`.
std::function<std::optional<BehaviorsReport>(const QString& account)>
behaviorsReader(const QString& path, Log& log, SqliteDatabase::Mode mode);

/// A controller on `services` and `application`, not yet launched; with `onlyAccount`, it
/// follows that account alone.
std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application,
                                            std::optional<QString> onlyAccount);

/// Makes the controller, whose launch set-up runs once the event loop has started, as a
/// platform launch callback does.
std::unique_ptr<AppDelegate> startController(LinuxServices& services, Application& platform,
                                             std::optional<QString> onlyAccount);

/// Runs the event loop of a mode until it quits or a termination signal (SIGINT, SIGTERM, SIGHUP)
/// arrives, then destroys `controller` and ends and reaps what its fetches left running among
/// `children`. Returns the loop's status, or 128 + the signal's number.
int runUntilDone(std::unique_ptr<AppDelegate> controller, ChildProcessSet& children);

class Alerter;

/// Gives desktop notifications through `notifier` for `controller`, started on `services` (see
/// Alerter), for the life of the controller, which owns the returned alerter; `notifier` must
/// outlive the controller.
Alerter* startNotifications(AppDelegate& controller, LinuxServices& services, Notifier& notifier);

/// Whether `executable` is the installed copy: the canonical path of
/// `<installPrefix>/bin/meterling`.
bool isInstalledExecutable(const QString& executable, const QString& installPrefix);

} // namespace meterling
