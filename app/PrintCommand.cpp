#include "app/PrintCommand.h"

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/SharedReading.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/FileLock.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TerminationSignals.h"
#include "usage/SettingsTable.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace meterling {

namespace {

// Writes `bytes` to standard output and flushes it; 0, or the errno value of the failure.
int writeStandardOutput(const QByteArray& bytes) {
    // A standard output that was closed when the program started has since been taken by a
    // descriptor opened here (Qt's event notifier, say): those are all close-on-exec, which an
    // inherited one never is. Writing there would reach no reader.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC) != 0)
        return EBADF;
    const auto size = static_cast<std::size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

// What refreshes the shared reading at once, for readouts that offer a click: this program,
// by its full path, with --print --max-age 0.
QString refreshCommand() {
    const QString program = QCoreApplication::applicationFilePath();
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

PrintOutput printOutput(const Outcome& outcome, ReadoutFormat format, const BarSettings& bar,
                        Date now, const Forecast& forecast, const QString& refreshCommand,
                        const QLocale& locale) {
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
    BarReadout readout = barReadout(result.usage(), status, bar, now, forecast, locale);
    readout.refreshCommand = refreshCommand;
    return {formatReadout(readout, format) + '\n',
            status.problem ? status.problem->toUtf8() + '\n' : QByteArray(), exit};
}

int runPrint(const PrintRequest& request, Settings& settings, Log& log, SqliteHistory& store,
             const FetchOptions& options) {
    settings.registerDefaults(registeredDefaults());
    const double maxAge =
        request.maxAge.value_or(refreshPeriod(settings.integerForKey(setting::interval.name())));
    SystemClock clock;
    ClaudeCodeFetcher tool(log, options);
    FileLock lock(fetchLockPath());
    StampFile stamp(storeStampPath());
    SharedReadingOptions shared;
    shared.lockWaitMs = static_cast<int>(
        (options.timeLimit + options.killGrace + options.drainAfterExit).count() + 2'000);
    SharedReading reading(tool, store, lock, stamp, clock, log, shared);

    TerminationSignals termination;
    QEventLoop loop;
    QObject::connect(&termination, &TerminationSignals::requested, &loop, &QEventLoop::quit);
    std::optional<Outcome> outcome;
    reading.fetchUsage(maxAge, [&](const Outcome& taken) {
        outcome = taken;
        ChildProcess::whenAllReaped([&loop] { loop.quit(); });
    });
    loop.exec();
    if (termination.received() != 0) {
        ChildProcess::endAll(options.killGrace);
        return termination.exitStatus(exitStatus::failed);
    }

    const Date now = clock.now();
    Forecast expected;
    if (const std::optional<Usage>& usage = outcome->result.usage())
        expected = forecast(store.readings(Date{now.secondsSince1970 - paceLookbackSeconds}, now),
                            readingOf(outcome->at, *usage));
    const PrintOutput output = printOutput(*outcome, request.format, barSettings(settings), now,
                                           expected, refreshCommand());
    std::fwrite(output.standardError.constData(), 1,
                static_cast<std::size_t>(output.standardError.size()), stderr);
    if (const int error = writeStandardOutput(output.standardOutput); error != 0) {
        const QByteArray message =
            "meterling: cannot write to standard output: " + qt_error_string(error).toLocal8Bit() +
            '\n';
        std::fwrite(message.constData(), 1, static_cast<std::size_t>(message.size()), stderr);
        return exitStatus::failed;
    }
    return output.status;
}

} // namespace meterling
