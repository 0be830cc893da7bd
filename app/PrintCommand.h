#pragma once

#include "claude/ClaudeCode.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/linux/SqliteHistory.h"
#include "usage/Account.h"
#include "usage/BarReadout.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QLocale>

namespace meterling {

/// What `meterling --print` writes and returns for one fetch outcome.
struct PrintOutput {
    QByteArray standardOutput; ///< one line, with its line feed
    QByteArray standardError;  ///< the problem message and a line feed, or nothing
    int status;                ///< the exit status (see exitStatus)
};

/// The exit status of an outcome of `kind`: ok, notFound, signedOut or failed (see exitStatus).
int outcomeExitStatus(UsageResult::Case kind);

/// The --print readout of `outcome`, shown at `now`: the line is the readout in `format` (the
/// bar text has dashes when there is no reading); notFound and signedOut also write their
/// problem message to standard error. Pure.
PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const QLocale& locale = QLocale::system());

/// The same, with the limit lines ending in the forecast's full times, and `refreshCommand`
/// offered where the format has a click (genmon).
PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, const BarSettings& bar,
                        Date now, const Forecast& forecast, const QString& refreshCommand,
                        const QLocale& locale = QLocale::system());

/// One account's outcome and its forecast.
struct AccountOutcome {
    Account account;
    Outcome outcome;
    Forecast forecast;
};

/// The --print readout of several accounts' outcomes (see combinedReadout; `shown` names the one
/// the bar text shows, if not all): the status of the first account without a reading decides
/// the exit status, and each problem goes to standard error after its account's name. Pure.
PrintOutput printOutput(const std::vector<AccountOutcome>& outcomes, ReadoutFormat format,
                        const BarSettings& bar, Date now, const QString& refreshCommand,
                        const std::optional<QString>& shown,
                        const QLocale& locale = QLocale::system());

/// Writes `output`: its standard error, then its standard output. Returns its status, or
/// exitStatus::failed when standard output could not be written (said on standard error).
int writePrintOutput(const PrintOutput& output);

/// What --print was asked for.
struct PrintRequest {
    ReadoutFormat format = ReadoutFormat::plain;
    /// The oldest stored outcome to print instead of asking the tool, in seconds; none: the
    /// "interval" setting's refresh period.
    std::optional<double> maxAge;
    /// --account: the one account to print; none: the account of the configuration folder
    /// CLAUDE_CONFIG_DIR names (see accountOfFolder), else every configured account.
    std::optional<QString> account;
};

/// Runs --print: the newest outcome of the user's shared reading when it is younger than the
/// request's max age, else one fetch (one process of the user at a time asks the tool; the
/// others wait for its outcome; the outcomes are kept in the database of `history`), "showFable"
/// and "showBudget" read from `settings`, the forecast worked out from the stored readings, the
/// output written to standard output and standard error. Returns once the tool's process (if any)
/// has been reaped, with the exit status; a readout that cannot be written to standard output
/// (closed, full) is a failure, said on standard error, whatever the outcome. Needs a
/// QCoreApplication; runs its event loop meanwhile.
int runPrint(const PrintRequest& request, Settings& settings, Log& log, SqliteHistory& history,
             const FetchOptions& options = {});

} // namespace meterling
