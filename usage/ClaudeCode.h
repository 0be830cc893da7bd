#pragma once

#include "Usage.h"
#include "platform/Log.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace meterling {

/// Knobs of one fetch. The program always uses the defaults; tests narrow them.
struct FetchOptions {
    /// The user's home directory; empty means $HOME, else the passwd entry.
    QString home;
    /// Where the tool is looked for, in order; empty means the three standard places.
    QStringList locations;
    /// How long the tool may take to answer, counted on a clock that runs during sleep.
    std::chrono::milliseconds timeLimit{30'000};
    /// How long a child that was asked to end may take before it is killed.
    std::chrono::milliseconds killGrace{2'000};
    /// How long the output is still read after the child has ended (a grandchild may hold it).
    std::chrono::milliseconds drainAfterExit{1'000};
    /// The longest output line that is kept; longer lines are skipped as not the answer.
    qsizetype maxLineBytes = 4 * 1024 * 1024;
};

/// The three places the tool is looked for, in order, for the given home directory.
QStringList toolLocations(const QString& home);

/// Asks the Claude Code tool for usage once. `done` runs exactly once, on the main thread's
/// event loop and never before fetchUsage returns, with the outcome. Logs through `log`.
void fetchUsage(Log& log, std::function<void(UsageResult)> done, const FetchOptions& options = {});

} // namespace meterling
