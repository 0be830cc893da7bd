#pragma once

#include "platform/ChildProcess.h"
#include "platform/ContinuousTimer.h"
#include "platform/FileProbe.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UsageFetcher.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace meterling {

/// Knobs of one fetch. The program always uses the defaults; tests narrow them.
struct FetchOptions {
    /// The user's home directory, byte for byte; empty means $HOME, else the passwd entry.
    QByteArray home;
    /// The search path whose folders are looked in after the standard places; none: this
    /// process's PATH.
    std::optional<QByteArray> searchPath;
    /// Where the tool is looked for, in order, instead of the standard places, the search path
    /// and the "claudePath" setting; it is then started with the standard PATH. For tests and
    /// benchmarks.
    QByteArrayList locations;
    /// The Claude Code configuration folder to hand the tool as CLAUDE_CONFIG_DIR, byte for
    /// byte; empty for none (the tool's own default).
    QByteArray configDir;
    /// How long the tool may take to answer, counted on a clock that runs during sleep.
    std::chrono::milliseconds timeLimit{30'000};
    /// How long the tool may take to answer what uses the limits (its scan of the transcripts),
    /// counted from that request on.
    std::chrono::milliseconds scanTimeLimit{60'000};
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

/// The controller's usage fetcher: asks the Claude Code tool for usage, one fetch per call. The
/// tool is started through `processes` (which reaps it shortly after the fetch's outcome, at most
/// `killGrace` later: a program about to exit ends what is left there) and given its time limit
/// on a timer of `timers`. It is looked for through `files`, where the "claudePath" setting of
/// `settings` says (read afresh for each fetch). The fetcher owns its fetches until their tool
/// has been reaped. Needs a QCoreApplication.
class ClaudeCodeFetcher final : public QObject, public UsageFetcher {
    Q_OBJECT
public:
    /// Fetches with `options`; `log`, `processes`, `timers`, `settings` and `files` must outlive
    /// the fetcher.
    ClaudeCodeFetcher(Log& log, ProcessStarter& processes, ContinuousTimerFactory& timers,
                      const Settings& settings, const FileProbe& files, FetchOptions options = {},
                      QObject* parent = nullptr);
    /// Ends the fetches under way quietly: their `done` never runs, and their tools are asked to
    /// end (`processes` reaps them).
    ~ClaudeCodeFetcher() override;

    using UsageFetcher::fetchUsage;
    /// `done` runs exactly once, later, on the event loop (never before fetchUsage returns),
    /// with the outcome, unless the fetcher is destroyed first; so does `scanned`, after it, when
    /// given. A configured account whose folder holds no login (`<dir>/.credentials.json`) is
    /// signed out without starting the tool; the default account always asks the tool. With
    /// `scanned`, the tool of an ok outcome lives on, up to the scan's own time limit, for the
    /// second request.
    void fetchUsage(const Account& account, std::function<void(UsageResult)> done,
                    std::function<void(std::optional<Behaviors>)> scanned) override;
    /// The fetches this fetcher holds: under way, or waiting for their tool to be reaped.
    int fetches() const { return static_cast<int>(fetches_.size()); }

private:
    class Fetch;
    void release(Fetch* fetch);

    Log& log_;
    ProcessStarter& processes_;
    ContinuousTimerFactory& timers_;
    const Settings& settings_;
    const FileProbe& files_;
    FetchOptions options_;
    std::vector<std::unique_ptr<Fetch>> fetches_;
};

} // namespace meterling
