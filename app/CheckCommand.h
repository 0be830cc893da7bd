#pragma once

#include "app/CommandLine.h"
#include "app/PrintCommand.h"
#include "claude/ClaudeCode.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/linux/SqliteHistory.h"
#include "usage/BarReadout.h"
#include "usage/LimitGate.h"

#include <QLocale>
#include <QStringList>
#include <optional>
#include <vector>

namespace meterling {

/// What the gate of --check and --wait makes of the accounts' outcomes.
struct OutcomesGate {
    /// exitStatus::ok when every account has a reading and every name names a limit; else the
    /// status of the first account without a reading (outcomeExitStatus), or exitStatus::usage
    /// for a name that no account's reading has.
    int status = exitStatus::ok;
    /// The verdict on the chosen limits of every account, when the status is ok.
    GateVerdict verdict;
    /// With exitStatus::usage: what is wrong, e.g. "meterling: no limit named 'opsu' (limits:
    /// session, week, fable, any, Opus)".
    QString error;
};

/// The gate on `outcomes` at `now` for `below` percent: the limits that `names` choose (see
/// selectLimits) of every account's reading. Pure.
OutcomesGate gateOutcomes(const std::vector<AccountOutcome>& outcomes, const QStringList& names,
                          int below, Date now);

/// What --check writes and returns for `outcomes` at `now`: the --print readout in `format`
/// (`shown` as printOutput takes it) and its problems, then, while a chosen limit is at or above
/// `below`, the blockingText on standard error and status 1; while all are below, status 0;
/// without a reading, the status of --print; for a name no reading has, the error alone on
/// standard error and exitStatus::usage. Pure.
PrintOutput checkOutput(const std::vector<AccountOutcome>& outcomes, const QStringList& names,
                        int below, ReadoutFormat format, const BarSettings& bar, Date now,
                        const std::optional<QString>& shown,
                        const QLocale& locale = QLocale::system());

/// What --check was asked for.
struct CheckRequest {
    /// plain or json.
    ReadoutFormat format = ReadoutFormat::plain;
    /// As PrintRequest::maxAge.
    std::optional<double> maxAge;
    /// --account: the one account to look at; none: every configured account.
    std::optional<QString> account;
    /// --above; none: gateThreshold of the settings.
    std::optional<int> above;
    /// --limit, as given; none: any.
    QStringList limits;
};

/// Runs --check: reads as --print does (the shared reading, `maxAge`), and reads once more when
/// a blocking figure is of a window that has reset since it was read (taking only a reading
/// from after that reset); then writes checkOutput. Returns its status, or exitStatus::failed
/// when standard output cannot be written, or 128 + N after signal N. Needs a QCoreApplication.
int runCheck(const CheckRequest& request, Settings& settings, Log& log, SqliteHistory& history,
             const FetchOptions& options = {});

} // namespace meterling
