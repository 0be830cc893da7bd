#pragma once

#include "platform/Log.h"
#include "platform/UsageFetcher.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <chrono>
#include <functional>

namespace meterling {

/// Knobs of one fetch. The program always uses the defaults; tests narrow them.
struct FetchOptions {
    /// The user's home directory, byte for byte; empty means $HOME, else the passwd entry.
    QByteArray home;
    /// Where the tool is looked for, in order; empty means the three standard places.
    QByteArrayList locations;
    /// The Claude Code configuration folder to hand the tool as CLAUDE_CONFIG_DIR, byte for
    /// byte; empty for none (the tool's own default).
    QByteArray configDir;
    /// How long the tool may take to answer, counted on a clock that runs during sleep.
    std::chrono::milliseconds timeLimit{30'000};
    /// How long the tool's process group may take to end before it is killed.
    std::chrono::milliseconds killGrace{2'000};
    /// How long the output is still read after the tool has ended (a helper may hold it).
    std::chrono::milliseconds drainAfterExit{1'000};
    /// The longest output line that is kept; longer lines are skipped as not the answer.
    qsizetype maxLineBytes = 1024 * 1024;
    /// Runs with the child's process id right after the launch, before the request is written.
    /// For tests only: the program leaves it empty.
    std::function<void(qint64 pid)> afterLaunch;
};

/// The three places the tool is looked for, in order, for the given home directory.
QByteArrayList toolLocations(const QByteArray& home);

/// Asks the Claude Code tool for usage once. `done` runs exactly once, later, on the event loop
/// of the main thread (never before fetchUsage returns), with the outcome; but not at all when
/// `context` is destroyed first: the fetch then ends quietly (its tool is terminated). `log`
/// must outlive the fetch until `done` has run or `context` is gone. Needs a QCoreApplication.
/// The tool is a child of ChildProcessSet::processWide() and is reaped shortly after `done` (at
/// most `killGrace` later); a program about to exit ends what is left with ChildProcess::endAll,
/// or waits with ChildProcess::whenAllReaped.
void fetchUsage(Log& log, QObject* context, std::function<void(UsageResult)> done,
                const FetchOptions& options = {});

/// fetchUsage with the application object as the context: `done` and `log` must stay usable
/// until `done` has run.
void fetchUsage(Log& log, std::function<void(UsageResult)> done, const FetchOptions& options = {});

/// The controller's usage fetcher: the Claude Code tool with the standard options.
class ClaudeCodeFetcher final : public UsageFetcher {
public:
    /// Fetches with `log`, which must outlive every fetch.
    explicit ClaudeCodeFetcher(Log& log, FetchOptions options = {})
        : log_(log), options_(std::move(options)) {}
    /// A configured account whose folder holds no login (`<dir>/.credentials.json`) is signed
    /// out without starting the tool; the default account always asks the tool.
    void fetchUsage(const Account& account, std::function<void(UsageResult)> done) override;

private:
    Log& log_;
    FetchOptions options_;
};

} // namespace meterling
