/*
 * Turns the outcomes of one or more accounts into a single readout for standard output, problem
 * messages for standard error and an exit status. runPrint() chooses the accounts, has their
 * readings taken and hands them to printOutput(), which makes a readout for each account and
 * combines them; writePrintOutput() then writes the result. The printOutput() overloads only build
 * text and a status, and end in the one that takes a list of accounts.
 */
#include "app/PrintCommand.h"

#include "app/AccountReadings.h"
#include "app/CommandLine.h"
#include "app/SettingsReaders.h"
#include "app/StandardOutput.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/TerminationSignals.h"

#include <cstdio>

namespace meterling {

namespace {

// What refreshes the shared reading at once, for readouts that offer a click: this program,
// by its full path, with --print --max-age 0.
QString refreshCommand() {
    const QString program = ownExecutable();
    // Without a known path the command stays empty, instead of becoming arguments with no program
    // in front.
    if (program.isEmpty())
        return {};
    return shellQuoted(program) + QStringLiteral(" --print --max-age 0");
}

} // namespace

int outcomeExitStatus(UsageResult::Case kind) {
    switch (kind) {
    case UsageResult::Case::ok:
        break;
    case UsageResult::Case::notFound:
        return exitStatus::notFound;
    case UsageResult::Case::signedOut:
        return exitStatus::signedOut;
    case UsageResult::Case::failed:
        return exitStatus::failed;
    }
    return exitStatus::ok;
}

PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const QLocale& locale) {
    // Both the forecast and the refresh command are passed empty here.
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
    // A good reading sets the update time and a failed fetch the failure time; the signed-out and
    // not-found cases set neither and leave only outcomeAt.
    if (result.kind() == UsageResult::Case::ok)
        status.updated = outcome.at;
    else if (result.kind() == UsageResult::Case::failed)
        status.failedAt = outcome.at;
    const int exit = outcomeExitStatus(result.kind());
    status.problem = problemText(result.kind());
    status.problemDetails = problemDetails(result);
    std::optional<QString> message;
    if (status.problem)
        message = problemMessage(*status.problem, status.problemDetails);
    return {withBehaviors(barReadout(result.usage(), status, bar, now, forecast, locale),
                          outcome.behaviors, now),
            exit, message};
}

} // namespace

PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, const BarSettings& bar,
                        Date now, const Forecast& forecast, const QString& refreshCommand,
                        const QLocale& locale) {
    // A single outcome takes the same path as several, under a default-made account.
    return printOutput({AccountOutcome{Account{}, outcome, forecast}}, format, bar, now,
                       refreshCommand, std::nullopt, locale);
}

PrintOutput printOutput(const std::vector<AccountOutcome>& outcomes, ReadoutFormat format,
                        const BarSettings& bar, Date now, const QString& refreshCommand,
                        const std::optional<QString>& shown, const QLocale& locale) {
    std::vector<BarReadout> parts;
    QByteArray problems;
    // For the outcomes ok, signedOut and failed, in that order, the status ends as signedOut: ok
    // leaves it open, signedOut is taken, and failed comes too late to replace it.
    int exit = exitStatus::ok;
    for (const AccountOutcome& one : outcomes) {
        AccountPrint print = accountPrint(one.outcome, bar, now, one.forecast, locale);
        print.readout.account = one.account.name;
        print.readout.refreshCommand = refreshCommand;
        // For an account named "work" the line is "work: " and then the message; an unnamed
        // account gives the message alone.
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

int writePrintOutput(const PrintOutput& output) {
    // Problems are written first, so they are put out even when writing standard output fails;
    // that failure then replaces the status of the outcomes.
    std::fwrite(output.standardError.constData(), 1,
                static_cast<std::size_t>(output.standardError.size()), stderr);
    if (writeStandardOutput(output.standardOutput) != 0)
        return exitStatus::failed;
    return output.status;
}

int runPrint(const PrintRequest& request, Settings& settings, Log& log, SqliteHistory& history,
             const FetchOptions& options) {
    const std::optional<std::vector<Account>> accounts = readoutAccounts(settings, request.account);
    if (!accounts)
        return exitStatus::usage;
    AccountReadings readings(log, history, settings, options);
    TerminationSignals termination;
    // A requested age of 0 is kept, since only an absent one falls back to the refresh period.
    const std::optional<std::vector<AccountOutcome>> taken =
        readings.readNow(*accounts, request.maxAge.value_or(refreshPeriod(settings)), termination);
    // When no readings come back, a termination signal decides the status (SIGINT gives 128 + 2 =
    // 130); without one it is the failed status.
    if (!taken)
        return termination.exitStatus(exitStatus::failed);
    // The panel's account is looked up only when the request names no account.
    return writePrintOutput(
        printOutput(*taken, request.format, barSettings(settings), readings.now(), refreshCommand(),
                    request.account ? std::nullopt : panelAccount(settings, *accounts)));
}

} // namespace meterling
