/*
 * Turns the accounts' outcomes into a readout and an exit status that tells whether the chosen
 * limits stay below a percent. Control runs from runCheck, which takes the readings, through
 * checkOutput to gateOutcomes, which settles the verdict. runCheck also calls gateOutcomes
 * beforehand, but only to learn whether a second reading is due; the verdict that counts is made
 * afresh in checkOutput from the final readings.
 */
#include "app/CheckCommand.h"

#include "app/AccountReadings.h"
#include "app/CommandLine.h"
#include "app/SettingsReaders.h"
#include "platform/linux/TerminationSignals.h"

#include <algorithm>

namespace meterling {

OutcomesGate gateOutcomes(const std::vector<AccountOutcome>& outcomes, const QStringList& names,
                          int below, Date now) {
    OutcomesGate gate;
    // Must finish before the next loop starts, because that one dereferences usage() without a
    // test.
    for (const AccountOutcome& one : outcomes) {
        if (const int status = outcomeExitStatus(one.outcome.result.kind()); status != 0) {
            gate.status = status;
            return gate;
        }
    }
    std::vector<GatedLimit> chosen;
    std::optional<QStringList> unknown; // the names no reading has so far
    QStringList known;
    for (const AccountOutcome& one : outcomes) {
        const Usage& usage = *one.outcome.result.usage();
        LimitSelection selection = selectLimits(usage, names, one.account.name, one.outcome.at);
        chosen.insert(chosen.end(), selection.limits.begin(), selection.limits.end());
        // What remains is the intersection over the accounts: with 'opus' and 'fable' unmatched in
        // the first and only 'fable' in the second, 'opus' drops out and 'fable' becomes the
        // error.
        if (!unknown) {
            unknown = selection.unmatched;
        } else {
            unknown->removeIf([&](const QString& name) {
                return !selection.unmatched.contains(name, Qt::CaseInsensitive);
            });
        }
        for (const QString& name : limitNames(usage)) {
            if (!known.contains(name, Qt::CaseInsensitive))
                known << name;
        }
    }
    // Without outcomes the list is never set, and that is no usage error.
    if (unknown && !unknown->isEmpty()) {
        gate.status = exitStatus::usage;
        gate.error = QStringLiteral("meterling: no limit named '%1' (limits: %2)")
                         .arg(unknown->first(), known.join(QStringLiteral(", ")));
        return gate;
    }
    gate.verdict = gateVerdict(chosen, below, now);
    return gate;
}

PrintOutput checkOutput(const std::vector<AccountOutcome>& outcomes, const QStringList& names,
                        int below, ReadoutFormat format, const BarSettings& bar, Date now,
                        const std::optional<QString>& shown, const QLocale& locale) {
    const OutcomesGate gate = gateOutcomes(outcomes, names, below, now);
    if (gate.status == exitStatus::usage)
        return {QByteArray(), gate.error.toUtf8() + '\n', gate.status};
    PrintOutput output = printOutput(outcomes, format, bar, now, QString(), shown, locale);
    // A failed reading keeps the status printOutput gave it; only a successful readout can turn
    // into limitReached, and it is still printed.
    if (output.status == exitStatus::ok && !gate.verdict.open()) {
        output.standardError += blockingText(gate.verdict, below, now, locale).toUtf8() + '\n';
        output.status = exitStatus::limitReached;
    }
    return output;
}

int runCheck(const CheckRequest& request, Settings& settings, Log& log, SqliteHistory& history,
             const FetchOptions& options) {
    const std::optional<std::vector<Account>> accounts = readoutAccounts(settings, request.account);
    if (!accounts)
        return exitStatus::usage;
    const int below = request.above.value_or(gateThreshold(settings));
    AccountReadings readings(log, history, settings, options);
    TerminationSignals termination;
    std::optional<std::vector<AccountOutcome>> taken =
        readings.readNow(*accounts, request.maxAge.value_or(refreshPeriod(settings)), termination);
    if (taken) {
        const OutcomesGate gate = gateOutcomes(*taken, request.limits, below, readings.now());
        // The age allowed is the time since the outdated reset: with the reset at 1000 and now at
        // 1030 it is 30 seconds, which leaves out a reading from 990.
        if (gate.status == exitStatus::ok && gate.verdict.outdatedBy)
            taken = readings.readNow(
                *accounts, std::max(0.0, readings.now() - *gate.verdict.outdatedBy), termination);
    }
    // Covers the second reading too, since it replaces the first even when it comes back empty.
    if (!taken)
        return termination.exitStatus(exitStatus::failed);
    return writePrintOutput(checkOutput(
        *taken, request.limits, below, request.format, barSettings(settings), readings.now(),
        request.account ? std::nullopt : panelAccount(settings, *accounts)));
}

} // namespace meterling
