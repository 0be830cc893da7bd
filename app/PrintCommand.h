#pragma once

#include "claude/ClaudeCode.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/Settings.h"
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

/// The --print readout of `result`, fetched at `now`: the line is the readout in `format` (the
/// bar text has dashes when there is no reading); notFound and signedOut also write their
/// problem message to standard error. Pure.
PrintOutput printOutput(const UsageResult& result, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const QLocale& locale = QLocale::system());

/// The same, with the limit lines ending in the forecast's full times.
PrintOutput printOutput(const UsageResult& result, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const Forecast& forecast,
                        const QLocale& locale = QLocale::system());

/// Runs --print: one fetch at once, "showFable" and "showBudget" read from `settings`, a
/// reading stored in `history` and the forecast worked out from it, the output written to
/// standard output and standard error. Returns once the tool's process has been reaped, with the
/// exit status; a readout that cannot be written to standard output (closed, full) is a failure,
/// said on standard error, whatever the fetch gave. Needs a QCoreApplication; runs its event loop
/// meanwhile.
int runPrint(ReadoutFormat format, Settings& settings, Log& log, History& history,
             const FetchOptions& options = {});

} // namespace meterling
