#pragma once

#include "AppDelegate.h"
#include "BarReadout.h"
#include "DesktopServices.h"
#include "platform/ProcAppWatcher.h"
#include "platform/QtSettingsStore.h"
#include "platform/QtTimerFactory.h"
#include "platform/SystemClock.h"
#include "platform/SystemLog.h"
#include "platform/XdgAutostart.h"

#include <memory>

namespace meterling {

/// The Linux services a controller runs on, apart from the application itself; settings, the
/// tool and the autostart folder are found through the environment ($HOME, $XDG_CONFIG_HOME).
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
};

/// A controller on `services` and `application`, not yet launched.
std::unique_ptr<AppDelegate> makeController(LinuxServices& services, Application& application);

/// Whether a graphical session is there to show a tray icon in.
bool hasGraphicalSession();

/// Runs the tray application until it quits; one per user session. Returns the exit status.
int runTray(int& argc, char** argv);

/// Runs the controller without a tray, writing its readout to standard output as one line,
/// flushed, each time it changes; ends when standard output goes away. Returns the exit status.
int runHeadless(int& argc, char** argv, ReadoutFormat format);

} // namespace meterling
