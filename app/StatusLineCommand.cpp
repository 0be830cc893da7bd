/*
 * Turns Claude Code's status-line input into one printed line, and switches that line on or off in
 * the accounts' settings files. The bytes readStatusLineInput() collects are the input of
 * runStatusLine(), which parses them, stores them when their folder belongs to a followed account,
 * and prints the outcome. Figures in the input win over stored ones, and the stored ones are
 * consulted only when the input has none.
 */
#include "app/StatusLineCommand.h"

#include "app/CommandLine.h"
#include "app/SettingsReaders.h"
#include "app/StandardOutput.h"
#include "claude/ClaudeTool.h"
#include "claude/StatusLineInput.h"
#include "claude/StatusLineSetup.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/SystemClock.h"
#include "usage/SettingsTable.h"
#include "usage/StatusLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace meterling {

namespace {

// The budget for the whole input, not for a single wait.
constexpr int inputWaitMs = 2'000;

} // namespace

QByteArray readStatusLineInput(int fd) {
    if (::isatty(fd))
        return {};
    QByteArray input;
    QElapsedTimer waited;
    waited.start();
    char buffer[16384];
    for (;;) {
        // Worked out anew on each pass, so slow pieces share one budget: after 1,500 ms, poll()
        // may wait 500 more. With nothing left, poll() is skipped and the pass ends as a timeout.
        const qint64 left = inputWaitMs - waited.elapsed();
        pollfd in{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&in, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        // A writer that keeps its end open is not an error: what arrived in time is still used.
        if (ready <= 0)
            return input.size() > maxStatusLineInput ? QByteArray() : input;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return input;
        input.append(buffer, got);
        // Checked after the append, so the buffer can pass the limit by one read at most. Input
        // that is too long is dropped whole, never cut short.
        if (input.size() > maxStatusLineInput)
            return {};
    }
}

int runStatusLine(const QByteArray& input, Settings& settings, OutcomeStore& store,
                  StoreWatch& watch) {
    // One instant serves parsing, storing and drawing, so the three agree.
    const Date now = SystemClock().now();
    // Claude Code runs the command in its own environment: the configuration folder it names
    // tells whose figures these are. Those of a folder Meterling does not follow are shown, and
    // never kept under another account's name.
    const std::optional<QString> stored =
        accountOfFolder(configuredAccounts(settings),
                        environmentClaudeConfigDir().value_or(defaultClaudeConfigDir()))
            .storedName();
    std::optional<Usage> usage;
    if (const std::optional<Usage> partial = statusLineUsage(input, now)) {
        // Without a followed account, or when the store gives nothing back, the partial figures
        // are shown as they came and nothing is announced.
        const std::optional<Outcome> kept =
            stored ? store.storePartialReading(*stored, now, *partial) : std::nullopt;
        if (kept)
            watch.announce();
        usage = kept ? kept->result.usage() : partial;
    } else if (const std::optional<Outcome> completed =
                   stored ? completedReading(Usage{}, now, store.latestOutcome(*stored))
                          : std::nullopt) {
        usage = completed->result.usage();
    }
    if (!usage)
        return exitStatus::ok;
    // An empty NO_COLOR counts as unset and keeps the colour; NO_COLOR=1 turns it off.
    const bool colour = qEnvironmentVariableIsEmpty("NO_COLOR");
    // A failed write changes nothing of what Claude Code shows: it shows nothing then either.
    writeStandardOutput(statusLineText(usage, barSettings(settings), now, colour) + '\n',
                        GoneReader::end);
    return exitStatus::ok;
}

int runStatusLineSetup(bool on, const Settings& settings) {
    const QString program = ownExecutable();
    int status = exitStatus::ok;
    for (const Account& account : configuredAccounts(settings)) {
        // A file that fails does not stop the loop: the remaining accounts are still handled, and
        // the status stays failed.
        const StatusLineChange change = setMeterlingStatusLine(
            claudeSettingsPath(claudeConfigDir(account.configDir)), on, statusLineCommand(program));
        std::fprintf(change.done ? stdout : stderr, "meterling: %s\n", qPrintable(change.message));
        if (!change.done)
            status = exitStatus::failed;
    }
    return status;
}

} // namespace meterling
