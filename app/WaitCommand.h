#pragma once

#include "claude/ClaudeCode.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/linux/SqliteHistory.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace meterling {

/// What --wait was asked for.
struct WaitRequest {
    /// --below; none: gateThreshold of the settings.
    std::optional<int> below;
    /// --limit, as given; none: any.
    QStringList limits;
    /// --account: the one account to look at; none: every configured account.
    std::optional<QString> account;
    /// --timeout in seconds; none: no limit.
    std::optional<int> timeout;
};

/// Runs --wait: reads as --print does, and returns 0 once every chosen limit of every account is
/// below the percent: at once, or after sleeping as nextWaitStep says (on the boot-time clock,
/// so that a suspend counts) and reading again through the shared reading, as often as it
/// takes. A reading without figures ends it with its status (3, 4), but a failure, which is
/// tried again each refresh interval; a name no reading has ends it with exitStatus::usage.
/// When the timeout passes first (a reading under way is finished first), it says on standard
/// error what still blocks and returns exitStatus::limitReached; a termination signal ends the
/// tool's processes and returns 128 + its number. Prints nothing on standard output; while
/// standard error is a terminal it shows one line there, rewritten in place, saying what it
/// waits for and until when, and erased at the end. Needs a QCoreApplication.
int runWait(const WaitRequest& request, Settings& settings, Log& log, SqliteHistory& history,
            const FetchOptions& options = {});

} // namespace meterling
