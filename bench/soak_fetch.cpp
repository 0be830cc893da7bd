// Fault soak of the usage fetch: many fetches in one process against each misbehaving fake tool,
// with the descriptors, child processes and resident memory of the process before and after.
// Exits non-zero when any of them grew, a fetch hung or an outcome was not the expected one.

#include "claude/ClaudeCode.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/SystemFileProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <optional>
#include <unistd.h>

using namespace meterling;
using namespace std::chrono_literals;

namespace {

// Memory the allocator may still hold on to after a case without it being a leak.
constexpr long rssSlackKb = 2048;

struct Tool {
    const char* name;
    UsageResult::Case expected;
    bool slow; // waits for the time limit, the kill grace or the drain: runs --slow-n times
};

const Tool tools[] = {
    {"answers", UsageResult::Case::ok, false},
    {"silent", UsageResult::Case::failed, true},
    {"exits", UsageResult::Case::failed, false},
    {"stubborn", UsageResult::Case::failed, true},
    {"grandchild", UsageResult::Case::failed, true},
    {"grandchild-stubborn", UsageResult::Case::failed, true},
    {"bigline-lf", UsageResult::Case::ok, false},
    {"bigline-nolf", UsageResult::Case::failed, false},
    {"invalid-utf8", UsageResult::Case::ok, false},
    {"invalid-only", UsageResult::Case::failed, false},
    {"many-lines", UsageResult::Case::ok, false},
    {"error-reply", UsageResult::Case::failed, false},
};

// Counts the messages instead of keeping them, so that the log itself does not grow.
class CountingLog : public Log {
public:
    void write(LogLevel, const QString&) override { ++lines; }
    long lines = 0;
};

struct Sample {
    int fds = 0;
    int children = 0; // processes whose parent is this one, zombies included
    int zombies = 0;
    int strays = 0; // live processes started from the soak's tool folder, at any depth
    QList<pid_t> strayPids;
    long rssKb = 0;
};

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
        --count; // the one opendir holds
    }
    return count;
}

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

Sample sample(const QString& toolDir) {
    Sample s;
    s.fds = openDescriptors();
    s.rssKb = residentKb();
    const QByteArray self = QByteArray::number(::getpid());
    const QByteArray marker = QFile::encodeName(toolDir) + '/';
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid[0].isDigit() || pid.toUtf8() == self)
            continue;
        const std::optional<ProcStat> stat = readProcStat(pid.toInt());
        if (!stat)
            continue;
        const bool zombie = stat->state == 'Z';
        if (stat->ppid == ::getpid()) {
            ++s.children;
            s.zombies += zombie ? 1 : 0;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!zombie && cmdline.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (std::any_of(args.begin(), args.end(),
                            [&](const QByteArray& arg) { return arg.startsWith(marker); }))
                s.strayPids << pid.toInt();
        }
    }
    s.strays = int(s.strayPids.size());
    return s;
}

// Runs the event loop until `quit` is called or `limit` has passed; false on the latter.
template <typename Start> bool runLoop(std::chrono::milliseconds limit, Start start) {
    QEventLoop loop;
    bool timedOut = false;
    // A timer of this call's own: a single-shot timer would outlive the loop until it fires,
    // and thousands of them waiting would read as growth.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    deadline.start(limit);
    start(QPointer<QEventLoop>(&loop));
    loop.exec();
    return !timedOut;
}

void spin(std::chrono::milliseconds time) {
    runLoop(time + 1s, [time](QPointer<QEventLoop> loop) {
        QTimer::singleShot(time, loop, [loop] { loop->quit(); });
    });
}

// Waits until every child of the fetch is reaped and every helper it left has gone, then samples.
// Helpers end soon after the termination request, but not at once: look again for a while.
Sample settle(ChildProcessSet& children, const QString& toolDir, const Sample* before,
              bool* reaped) {
    *reaped = runLoop(30s, [&children](QPointer<QEventLoop> loop) {
        children.whenAllReaped([loop] {
            if (loop)
                loop->quit();
        });
    });
    Sample s;
    for (int look = 0; look < 40; ++look) {
        spin(look == 0 ? 0ms : 50ms); // also runs the deferred deletions
        s = sample(toolDir);
        if (before == nullptr ||
            (s.children <= before->children && s.strays <= before->strays && s.fds <= before->fds))
            break;
    }
    return s;
}

struct SoakOutcome {
    long counts[4] = {}; // by UsageResult::Case
    long hung = 0;
    qint64 slowestMs = 0;
    long peakRssKb = 0; // after any one fetch
};

void fetchMany(ChildProcessSet& children, int count, CountingLog& log, const FetchOptions& options,
               std::chrono::milliseconds watchdog, SoakOutcome& outcome, bool samplePeak = false) {
    BootTimerFactory timers;
    // The tool is at `options.locations`, which no setting overrides; the file is never made.
    const QtSettingsStore settings(QDir::tempPath() +
                                   QStringLiteral("/meterling-soak-unused.conf"));
    const SystemFileProbe files;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        std::optional<UsageResult> result;
        // The fetcher lives as long as one fetch may take; a hung fetch ends quietly with it.
        ClaudeCodeFetcher fetcher(log, children, timers, settings, files, options);
        const bool answered = runLoop(watchdog, [&](QPointer<QEventLoop> loop) {
            fetcher.fetchUsage(Account{}, [&result, loop](UsageResult r) {
                result = std::move(r);
                if (loop)
                    loop->quit();
            });
        });
        outcome.slowestMs = std::max(outcome.slowestMs, clock.elapsed());
        if (!answered || !result) {
            ++outcome.hung;
            continue;
        }
        ++outcome.counts[static_cast<int>(result->kind())];
        if (samplePeak)
            outcome.peakRssKb = std::max(outcome.peakRssKb, residentKb());
    }
}

QString delta(long before, long after) {
    return QStringLiteral("%1>%2").arg(before).arg(after);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The tools every fetch of the soak starts; reaped between the runs.
    ChildProcessSet children;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fault soak of the usage fetch."));
    parser.addHelpOption();
    const QCommandLineOption countOption(QStringLiteral("n"), QStringLiteral("Fetches per tool."),
                                         QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption slowOption(
        QStringLiteral("slow-n"),
        QStringLiteral("Fetches per tool that waits for a limit (default: as --n)."),
        QStringLiteral("count"));
    const QCommandLineOption warmOption(QStringLiteral("warm-up"),
                                        QStringLiteral("Fetches before the first sample."),
                                        QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption limitOption(QStringLiteral("limit"),
                                         QStringLiteral("Time limit of a fetch, ms."),
                                         QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption fastLimitOption(
        QStringLiteral("fast-limit"),
        QStringLiteral("Time limit for the tools that answer or end by themselves, ms."),
        QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption graceOption(QStringLiteral("grace"),
                                         QStringLiteral("Kill grace after termination, ms."),
                                         QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption drainOption(QStringLiteral("drain"),
                                         QStringLiteral("Output drain after the child ends, ms."),
                                         QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption onlyOption(
        QStringLiteral("only"), QStringLiteral("Comma-separated tools to run (default: all)."),
        QStringLiteral("names"));
    parser.addOptions({countOption, slowOption, warmOption, limitOption, fastLimitOption,
                       graceOption, drainOption, onlyOption});
    parser.process(app);

    const int n = parser.value(countOption).toInt();
    const int slowN = parser.isSet(slowOption) ? parser.value(slowOption).toInt() : n;
    const int warmUp = parser.value(warmOption).toInt();
    FetchOptions options;
    options.timeLimit = std::chrono::milliseconds(parser.value(limitOption).toInt());
    options.killGrace = std::chrono::milliseconds(parser.value(graceOption).toInt());
    options.drainAfterExit = std::chrono::milliseconds(parser.value(drainOption).toInt());
    // The tools that answer or end by themselves must never meet the limit, whatever the load.
    const auto fastLimit = std::chrono::milliseconds(parser.value(fastLimitOption).toInt());
    const QStringList only = parser.value(onlyOption).split(u',', Qt::SkipEmptyParts);

    // The tools run from a folder of their own, so that anything they leave running is found by
    // its command line; the home folder is empty, so the user's own files are never read.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/meterling-soak-XXXXXX"));
    const QString toolDir = work.filePath(QStringLiteral("tools"));
    QDir().mkpath(toolDir);
    QDir().mkpath(work.filePath(QStringLiteral("home")));
    options.home = QFile::encodeName(work.filePath(QStringLiteral("home")));
    QStringList files = QDir(QStringLiteral(METERLING_SOAK_TOOLS)).entryList(QDir::Files);
    files.removeAll(QStringLiteral("soak-bigline.c"));
    for (const QString& file : files)
        QFile::copy(QStringLiteral(METERLING_SOAK_TOOLS "/") + file, toolDir + u'/' + file);
    QFile::copy(QStringLiteral(METERLING_SOAK_BIGLINE), toolDir + QStringLiteral("/soak-bigline"));

    QTextStream out(stdout);
    out << "fetches per tool: " << n << " (waiting ones: " << slowN << "), warm-up " << warmUp
        << ", time limit " << options.timeLimit.count() << " ms (tools that end by themselves "
        << fastLimit.count() << " ms), kill grace " << options.killGrace.count() << " ms, drain "
        << options.drainAfterExit.count() << " ms, max line " << options.maxLineBytes
        << " bytes, RSS slack " << rssSlackKb << " kB\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11  %12\n")
               .arg(QStringLiteral("tool"), -20)
               .arg(QStringLiteral("runs"), 5)
               .arg(QStringLiteral("ok"), 5)
               .arg(QStringLiteral("fail"), 5)
               .arg(QStringLiteral("other"), 5)
               .arg(QStringLiteral("ms/run"), 7)
               .arg(QStringLiteral("max ms"), 7)
               .arg(QStringLiteral("fds"), 7)
               .arg(QStringLiteral("children"), 8)
               .arg(QStringLiteral("strays"), 6)
               .arg(QStringLiteral("RSS kB"), 13)
               .arg(QStringLiteral("verdict"));
    out.flush();

    bool allGood = true;
    for (const Tool& tool : tools) {
        if (!only.isEmpty() && !only.contains(QLatin1String(tool.name)))
            continue;
        CountingLog log;
        FetchOptions toolOptions = options;
        toolOptions.locations = {QFile::encodeName(toolDir + u'/' + QLatin1String(tool.name))};
        if (!tool.slow)
            toolOptions.timeLimit = fastLimit;
        // A fetch that takes this long is stuck: no limit of its own adds up to it.
        const auto watchdog =
            toolOptions.timeLimit + toolOptions.killGrace + toolOptions.drainAfterExit + 10s;
        const int runs = tool.slow ? slowN : n;

        SoakOutcome warm;
        fetchMany(children, warmUp, log, toolOptions, watchdog, warm, true);
        bool reaped = true;
        Sample before = settle(children, toolDir, nullptr, &reaped);
        // After a large buffer is freed the allocator sometimes hands the memory back and
        // sometimes keeps it, fetch by fetch: growth counts from the highest level of the warm-up.
        before.rssKb = std::max(before.rssKb, warm.peakRssKb);

        SoakOutcome outcome;
        QElapsedTimer clock;
        clock.start();
        fetchMany(children, runs, log, toolOptions, watchdog, outcome);
        const qint64 elapsed = clock.elapsed();
        const Sample after = settle(children, toolDir, &before, &reaped);

        const long expected = outcome.counts[static_cast<int>(tool.expected)];
        QStringList faults;
        if (outcome.hung > 0 || warm.hung > 0)
            faults << QStringLiteral("%1 hung").arg(outcome.hung + warm.hung);
        if (expected != runs - outcome.hung)
            faults << QStringLiteral("outcome");
        if (!reaped)
            faults << QStringLiteral("unreaped");
        if (after.fds > before.fds)
            faults << QStringLiteral("fds");
        if (after.children > before.children)
            faults << QStringLiteral("children");
        if (after.strays > before.strays)
            faults << QStringLiteral("strays");
        if (after.rssKb - before.rssKb > rssSlackKb)
            faults << QStringLiteral("RSS");
        allGood = allGood && faults.isEmpty();
        // What the fetch left running was started by this soak: end it before the next tool.
        for (const pid_t stray : after.strayPids)
            ::kill(stray, SIGKILL);

        const long ok = outcome.counts[static_cast<int>(UsageResult::Case::ok)];
        const long failed = outcome.counts[static_cast<int>(UsageResult::Case::failed)];
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11  %12\n")
                   .arg(QLatin1String(tool.name), -20)
                   .arg(runs, 5)
                   .arg(ok, 5)
                   .arg(failed, 5)
                   .arg(runs - ok - failed, 5)
                   .arg(runs > 0 ? double(elapsed) / runs : 0.0, 7, 'f', 1)
                   .arg(outcome.slowestMs, 7)
                   .arg(delta(before.fds, after.fds), 7)
                   .arg(delta(before.children, after.children), 8)
                   .arg(delta(before.strays, after.strays), 6)
                   .arg(delta(before.rssKb, after.rssKb), 13)
                   .arg(faults.isEmpty() ? QStringLiteral("pass")
                                         : QStringLiteral("FAIL: ") + faults.join(u' '));
        out.flush();
    }
    out << "\nfds: open descriptors; children: processes whose parent is the soak (zombies "
           "included); strays: live processes started from the tools' folder; each before>after "
           "the runs, after a warm-up. RSS before: the highest VmRSS seen during the warm-up.\n"
        << (allGood ? "soak: pass\n" : "soak: FAIL\n");
    return allGood ? 0 : 1;
}
