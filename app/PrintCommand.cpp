#include "app/PrintCommand.h"

#include "app/CommandLine.h"
#include "app/HistoryForecast.h"
#include "app/SettingsReaders.h"
#include "app/SharedReading.h"
#include "app/StandardOutput.h"
#include "claude/ClaudeTool.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/FileLockLine.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/SqliteOutcomeStore.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemFileProbe.h"
#include "platform/linux/TerminationSignals.h"
#include "usage/SettingsTable.h"

#include <QEventLoop>

#include <cstdio>

namespace meterling {

namespace {

// What refreshes the shared reading at once, for readouts that offer a click: this program,
// by its full path, with --print --max-age 0.
QString refreshCommand() {
    const QString program = ownExecutable();
    if (program.isEmpty())
        return {};
    return shellQuoted(program) + QStringLiteral(" --print --max-age 0");
}

} // namespace

PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const QLocale& locale) {
    return printOutput(outcome, format, BarSettings{showFable, showBudget, false}, now, Forecast{},
                       QString(), locale);
}

namespace {

// One account's readout of `outcome`, its exit status and its problem message (with its
// details, in one line).
struct AccountPrint {
    BarReadout readout;
    int status = exitStatus::ok;
    std::optional<QString> problem;
};

AccountPrint accountPrint(const Outcome& outcome, const BarSettings& bar, Date now,
                          const Forecast& forecast, const QLocale& locale) {
    const UsageResult& result = outcome.result;
    RefreshStatus status;
    status.outcome = result.kind();
    status.outcomeAt = outcome.at;
    int exit = exitStatus::ok;
    switch (result.kind()) {
    case UsageResult::Case::ok:
        status.updated = outcome.at;
        break;
    case UsageResult::Case::notFound:
        exit = exitStatus::notFound;
        break;
    case UsageResult::Case::signedOut:
        exit = exitStatus::signedOut;
        break;
    case UsageResult::Case::failed:
        status.failedAt = outcome.at;
        exit = exitStatus::failed;
        break;
    }
    status.problem = problemText(result.kind());
    status.problemDetails = problemDetails(result);
    std::optional<QString> message;
    if (status.problem)
        message = problemMessage(*status.problem, status.problemDetails);
    return {barReadout(result.usage(), status, bar, now, forecast, locale), exit, message};
}

} // namespace

PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, const BarSettings& bar,
                        Date now, const Forecast& forecast, const QString& refreshCommand,
                        const QLocale& locale) {
    return printOutput({AccountOutcome{Account{}, outcome, forecast}}, format, bar, now,
                       refreshCommand, std::nullopt, locale);
}

PrintOutput printOutput(const std::vector<AccountOutcome>& outcomes, ReadoutFormat format,
                        const BarSettings& bar, Date now, const QString& refreshCommand,
                        const std::optional<QString>& shown, const QLocale& locale) {
    std::vector<BarReadout> parts;
    QByteArray problems;
    int exit = exitStatus::ok;
    for (const AccountOutcome& one : outcomes) {
        AccountPrint print = accountPrint(one.outcome, bar, now, one.forecast, locale);
        print.readout.account = one.account.name;
        print.readout.refreshCommand = refreshCommand;
        if (print.problem)
            problems += ((one.account.name.isEmpty() ? QString()
                                                     : one.account.name + QStringLiteral(": ")) +
                         *print.problem)
                            .toUtf8() +
                        '\n';
        // The first account that gave no reading decides the status.
        if (exit == exitStatus::ok)
            exit = print.status;
        parts.push_back(std::move(print.readout));
    }
    const BarReadout readout = combinedReadout(std::move(parts), bar, now, shown);
    return {formatReadout(readout, format) + '\n', problems, exit};
}

int runPrint(const PrintRequest& request, Settings& settings, Log& log, SqliteHistory& history,
             const FetchOptions& options) {
    const double maxAge = request.maxAge.value_or(refreshPeriod(settings));
    SystemClock clock;
    ChildProcessSet children;
    BootTimerFactory timers;
    const SystemFileProbe files;
    ClaudeCodeFetcher tool(log, children, timers, settings, files, options);
    FileLockLine lock(fetchLockPath(), log);
    StampFile stamp(storeStampPath());
    SharedReadingOptions shared;
    shared.lockWaitMs = static_cast<int>(
        (options.timeLimit + options.killGrace + options.drainAfterExit).count() + 2'000);
    SqliteOutcomeStore store(history);
    SharedReading reading(tool, store, lock, stamp, clock, log, shared);

    std::vector<Account> accounts = configuredAccounts(settings);
    if (request.account) {
        const std::optional<Account> named = accountNamed(accounts, *request.account);
        if (!named) {
            std::fprintf(stderr, "%s\n",
                         qPrintable(unknownAccountMessage(accounts, *request.account)));
            return exitStatus::usage;
        }
        accounts = {*named};
    } else if (const std::optional<QString> folder = environmentClaudeConfigDir()) {
        // Started for one configuration folder (from a Claude Code session of that login): its
        // account alone, or, for a folder not followed, what the tool says of it, kept nowhere.
        accounts = {accountOfFolder(accounts, *folder)};
    }

    TerminationSignals termination;
    QEventLoop loop;
    QObject::connect(&termination, &TerminationSignals::requested, &loop, &QEventLoop::quit);
    // Each account in turn: the shared reading asks the tool for one at a time.
    std::vector<std::optional<Outcome>> outcomes(accounts.size());
    std::size_t left = accounts.size();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        reading.fetchUsage(accounts[i], maxAge, [&, i](const Outcome& taken) {
            outcomes[i] = taken;
            if (--left == 0)
                children.whenAllReaped([&loop] { loop.quit(); });
        });
    }
    loop.exec();
    if (termination.received() != 0) {
        children.endAll(options.killGrace);
        return termination.exitStatus(exitStatus::failed);
    }

    const Date now = clock.now();
    std::vector<AccountOutcome> taken;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        Forecast expected;
        if (const std::optional<Usage>& usage = outcomes[i]->result.usage())
            expected = forecastFromHistory(history, accounts[i], *usage, outcomes[i]->at);
        taken.push_back(AccountOutcome{accounts[i], *outcomes[i], expected});
    }
    const PrintOutput output =
        printOutput(taken, request.format, barSettings(settings), now, refreshCommand(),
                    request.account ? std::nullopt : panelAccount(settings, accounts));
    std::fwrite(output.standardError.constData(), 1,
                static_cast<std::size_t>(output.standardError.size()), stderr);
    if (writeStandardOutput(output.standardOutput) != 0)
        return exitStatus::failed;
    return output.status;
}

} // namespace meterling
