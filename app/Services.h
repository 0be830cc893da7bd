#pragma once

#include "platform/AppWatcher.h"
#include "platform/Application.h"
#include "platform/ClaudeStatusLine.h"
#include "platform/Clock.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Settings.h"
#include "platform/UsageFetcher.h"

namespace meterling {

/// The platform services the controller and its menu work through; each must outlive them.
struct Services {
    Log& log;
    Settings& defaults;
    Clock& clock;
    TimerFactory& timers;
    AppWatcher& workspace;
    /// Outcomes: fetched, or shared by the user's other Meterling processes.
    UsageSource& fetcher;
    LoginItem& loginItem;
    Application& app;
    /// Read only: the stored readings the pace forecast is worked out from.
    History& history;
    /// Meterling in Claude Code's own status line.
    ClaudeStatusLine& statusLine;
    /// The Claude Code logins that can be added as accounts.
    ClaudeLogins& logins;
};

} // namespace meterling
