#include "app/PrintCommand.h"

#include "app/CommandLine.h"
#include "app/StandardOutput.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/TerminationSignals.h"
#include "usage/SettingsTable.h"

#include <QDateTime>
#include <QEventLoop>

#include <cstdio>

namespace meterling {

PrintOutput printOutput(const UsageResult& result, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const QLocale& locale) {
    return printOutput(result, format, showFable, showBudget, now, Forecast{}, locale);
}

PrintOutput printOutput(const UsageResult& result, ReadoutFormat format, bool showFable,
                        bool showBudget, Date now, const Forecast& forecast,
                        const QLocale& locale) {
    RefreshStatus status;
    int exit = exitStatus::ok;
    switch (result.kind()) {
    case UsageResult::Case::ok:
        status.updated = now;
        break;
    case UsageResult::Case::notFound:
        exit = exitStatus::notFound;
        break;
    case UsageResult::Case::signedOut:
        exit = exitStatus::signedOut;
        break;
    case UsageResult::Case::failed:
        status.failedAt = now;
        exit = exitStatus::failed;
        break;
    }
    status.problem = problemText(result.kind());
    const BarReadout readout =
        barReadout(result.usage(), status, showFable, showBudget, now, forecast, locale);
    return {formatReadout(readout, format) + '\n',
            status.problem ? status.problem->toUtf8() + '\n' : QByteArray(), exit};
}

int runPrint(ReadoutFormat format, Settings& settings, Log& log, History& history,
             const FetchOptions& options) {
    settings.registerDefaults(registeredDefaults());
    TerminationSignals termination;
    QEventLoop loop;
    QObject::connect(&termination, &TerminationSignals::requested, &loop, &QEventLoop::quit);
    std::optional<UsageResult> result;
    fetchUsage(
        log, &loop,
        [&](UsageResult outcome) {
            result = outcome;
            ChildProcess::whenAllReaped([&loop] { loop.quit(); });
        },
        options);
    loop.exec();
    if (termination.received() != 0) {
        ChildProcess::endAll(options.killGrace);
        return termination.exitStatus(exitStatus::failed);
    }

    const Date now{static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0};
    Forecast expected;
    if (result->usage()) {
        history.record(now, *result->usage());
        expected = forecast(history.readings(Date{now.secondsSince1970 - paceLookbackSeconds}, now),
                            readingOf(now, *result->usage()));
    }
    const PrintOutput output =
        printOutput(*result, format, settings.boolForKey(setting::showFable.name()),
                    settings.boolForKey(setting::showBudget.name()), now, expected);
    std::fwrite(output.standardError.constData(), 1,
                static_cast<std::size_t>(output.standardError.size()), stderr);
    if (writeStandardOutput(output.standardOutput) != 0)
        return exitStatus::failed;
    return output.status;
}

} // namespace meterling
