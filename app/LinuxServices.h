#pragma once

#include "app/AppDelegate.h"
#include "app/HistoryRecorder.h"
#include "platform/Log.h"
#include "platform/UsageFetcher.h"
#include "platform/linux/ProcAppWatcher.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/QtTimerFactory.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/XdgAutostart.h"

#include <QCoreApplication>
#include <memory>

namespace meterling {

/// The entry point's globals: the application log, the shared application object and the one
/// controller, set once by the mode that runs and kept for the life of the process.
extern Log* log;
extern QCoreApplication* app;
extern AppDelegate* delegate;

/// Fetches usage from the Claude Code tool with the standard options.
class ClaudeCodeFetcher final : public UsageFetcher {
public:
    explicit ClaudeCodeFetcher(Log& log) : log_(log) {}
    void fetchUsage(std::function<void(UsageResult)> done) override;

private:
    Log& log_;
};

/// The Linux services a controller runs on, apart from the application itself; settings, the
/// tool, the autostart folder and the history are found through the environment ($HOME,
/// $XDG_CONFIG_HOME, $XDG_STATE_HOME).
struct LinuxServices {
    /// `echoLog`: the log also goes to standard error.
    explicit LinuxServices(bool echoLog);

    SystemLog log;
    QtSettingsStore settings;
    SystemClock clock;
    QtTimerFactory timers;
    ProcAppWatcher workspace;
    ClaudeCodeFetcher fetcher;
    XdgAutostart loginItem;
    SqliteHistory history;
};

/// Opens a further connection to the history of `services` (same file, same log), e.g. for a
/// worker thread; the result may be called from any thread while `services` lives.
std::function<std::unique_ptr<History>()> historyOpener(LinuxServices& services);

/// A controller on `services` and `application`, not yet launched.
std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application);

/// Sets the globals and makes the controller, with a recorder that stores its readings in the
/// history, whose launch set-up runs once the event loop of
/// `application` has started, as a platform launch callback does.
void startController(LinuxServices& services, Application& platform, QCoreApplication& application);

/// Whether `executable` is the installed copy: the canonical path of
/// `<installPrefix>/bin/meterling`.
bool isInstalledExecutable(const QString& executable, const QString& installPrefix);

} // namespace meterling
