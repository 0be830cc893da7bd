#pragma once

#include "app/PrintCommand.h"
#include "app/SharedReading.h"
#include "claude/ClaudeCode.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/FileLockLine.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SqliteOutcomeStore.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemFileProbe.h"
#include "platform/linux/TerminationSignals.h"
#include "usage/Account.h"

#include <functional>
#include <optional>
#include <vector>

namespace meterling {

/// The accounts a command that reads and ends is about (--print, --check, --wait): the one
/// `named` names; else, started for one Claude Code configuration folder (CLAUDE_CONFIG_DIR, as
/// from a Claude Code session of that login), its account alone (see accountOfFolder); else every
/// configured account. None when no configured account is named `named`, having said on
/// standard error which are.
std::optional<std::vector<Account>> readoutAccounts(const Settings& settings,
                                                    const std::optional<QString>& named);

/// What the commands that read and end read: each account's outcome through the user's shared
/// reading (a stored outcome while it is fresh, else one fetch at a time per user), with its
/// forecast from the stored readings. Lives on the main thread; needs a QCoreApplication.
class AccountReadings {
public:
    /// `log`, `history` and `settings` must outlive this object; the outcomes are kept in the
    /// database of `history`, and the tool is looked for where `settings` say.
    AccountReadings(Log& log, SqliteHistory& history, const Settings& settings,
                    const FetchOptions& options);

    /// Reads each of `accounts` in turn, taking a stored outcome younger than `maxAge` seconds,
    /// and hands the outcomes on in the same order through the event loop, once every tool
    /// process started meanwhile has been reaped.
    void read(const std::vector<Account>& accounts, double maxAge,
              std::function<void(std::vector<AccountOutcome>)> done);

    /// Reads as read() does, running an event loop until the outcomes are there. A signal that
    /// `termination` receives first ends the tool's processes and reaps them; then none.
    std::optional<std::vector<AccountOutcome>>
    readNow(const std::vector<Account>& accounts, double maxAge, TerminationSignals& termination);

    /// The wall clock's time.
    Date now() const { return clock_.now(); }

    /// Ends the tool's processes (asked to end, killed after the fetch's grace) and reaps them,
    /// for a program about to exit.
    void endAll() { children_.endAll(options_.killGrace); }

private:
    SqliteHistory& history_;
    FetchOptions options_;
    SystemClock clock_;
    ChildProcessSet children_;
    BootTimerFactory timers_;
    const SystemFileProbe files_;
    ClaudeCodeFetcher tool_;
    SqliteOutcomeStore store_;
    FileLockLine lock_;
    StampFile stamp_;
    SharedReading reading_;
};

} // namespace meterling
