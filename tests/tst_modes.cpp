// The ways the meterling executable runs besides --print: --watch, the terminal readout when
// there is no graphical session, one tray instance per session, and every mode's answer to a
// standard output it cannot write.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/linux/Procfs.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString answer = QStringLiteral(METERLING_FIXTURES "/answer.jsonl");

// A home with the stand-in tool that replies with the captured answer, its own settings and
// runtime folder; `onlyWhileClaude` as given.
struct Home {
    QTemporaryDir dir;

    explicit Home(bool onlyWhileClaude) {
        const QString bin = dir.filePath(".local/bin");
        QDir().mkpath(bin);
        QFile::link(QStringLiteral(METERLING_FAKES "/claude-replies"), bin + "/claude");
        QFile::copy(answer, bin + "/reply");
        QSettings settings(dir.filePath(".config/Meterling/Meterling.conf"), QSettings::IniFormat);
        settings.setValue("onlyWhileClaude", onlyWhileClaude);
        settings.setValue("showBudget", false);
    }

    QProcessEnvironment environment(bool display) const {
        QProcessEnvironment env;
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
        env.insert("XDG_STATE_HOME", dir.filePath(".local/state"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("TZ", "UTC");
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(name, qEnvironmentVariable(name));
        }
        return env;
    }
};

// Starts meterling with `arguments` in `home`'s environment.
void start(QProcess& process, const Home& home, const QStringList& arguments, bool display) {
    process.setProcessEnvironment(home.environment(display));
    process.start(QStringLiteral(METERLING_BINARY), arguments);
    QVERIFY(process.waitForStarted());
}

// Reads lines from `process` until `count` have come or it ends; at most 20 s.
QList<QByteArray> readLines(QProcess& process, int count) {
    QList<QByteArray> lines;
    QElapsedTimer waited;
    waited.start();
    while (lines.size() < count && waited.elapsed() < 20'000) {
        if (process.canReadLine()) {
            lines << process.readLine().trimmed();
            continue;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(200);
    }
    return lines;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
}

// Every live process of the process group `group`.
QList<pid_t> groupMembers(pid_t group) {
    QList<pid_t> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const std::optional<meterling::ProcStat> stat = meterling::readProcStat(entry.toInt());
        if (stat && stat->pgrp == group && !stat->ended())
            members << entry.toInt();
    }
    return members;
}

// The first child process of `parent` in a process group of its own, once there is one; 0 after
// 20 s without.
pid_t childOf(qint64 parent) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20'000) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const std::optional<meterling::ProcStat> stat = meterling::readProcStat(entry.toInt());
            // Once it leads its own process group: posix_spawn's child sets that up before exec.
            if (stat && stat->ppid == parent && stat->pgrp == entry.toInt())
                return entry.toInt();
        }
        QThread::msleep(50);
    }
    return 0;
}

} // namespace

class TestModes : public QObject {
    Q_OBJECT
private slots:
    void watchFollowsTheController_data();
    void watchFollowsTheController();
    void watchEndsWhenItsReaderGoes();
    void terminalReadoutWithoutDisplay_data();
    void terminalReadoutWithoutDisplay();
    void terminalReadoutTimeOfDay_data();
    void terminalReadoutTimeOfDay();
    void oneTrayInstancePerSession();
    void signalsEndEveryModeInOrder_data();
    void signalsEndEveryModeInOrder();
    void aGoneReaderEndsWatchWithoutSigpipe();
    void unwritableOutput_data();
    void unwritableOutput();
    void viewsShowAReadingStoredElsewhere();
    void pausedWatchStartsWithTheStoredReading();
    void trayShowsAStatusLineReading();
    void everyLimitReachesJsonAndHistory();
    void whatUsesTheLimitsFollowsTheFigures();
};

void TestModes::watchFollowsTheController_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onlyWhileClaude");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("plain") << QStringList{"--watch"} << false
                           << QList<QByteArray>{"S - · W - · F -", "S 42% · W 40% · F 3%"};
    QTest::newRow("waybar") << QStringList{"--watch", "--format", "waybar"} << false
                            << QList<QByteArray>{"updating", "ok"};
    QTest::newRow("waybar paused")
        << QStringList{"--watch", "--format=waybar"} << true << QList<QByteArray>{"paused"};
}

void TestModes::watchFollowsTheController() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, onlyWhileClaude);
    QFETCH(QList<QByteArray>, expected);
    Home home(onlyWhileClaude);
    QProcess watch;
    start(watch, home, arguments, false);
    const QList<QByteArray> lines = readLines(watch, int(expected.size()));
    QCOMPARE(lines.size(), expected.size());
    const bool waybar = arguments.join(' ').contains("waybar");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!waybar) {
            QCOMPARE(lines[i], expected[i]);
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(object.value("class").toString().toUtf8(), expected[i]);
        // Three limits, the budget and the status line; with the reading, also Opus, Sonnet and
        // the extra usage.
        QCOMPARE(object.value("tooltip").toString().split('\n').size(),
                 expected[i] == "ok" ? 8 : 5);
    }
    // Nothing changes after that, so nothing more is printed.
    QVERIFY(!watch.waitForReadyRead(1'500));
    stop(watch);
    QCOMPARE(watch.readAllStandardError(), QByteArray());
}

// Paused, --watch has nothing more to write after its first line; it must still notice that the
// bar reading it has gone instead of lingering.
void TestModes::watchEndsWhenItsReaderGoes() {
    Home home(true);
    QProcess pipeline;
    pipeline.setProcessEnvironment(home.environment(false));
    pipeline.start(QStringLiteral("bash"),
                   {"-c", "\"$0\" --watch | head -n 1", QStringLiteral(METERLING_BINARY)});
    QVERIFY(pipeline.waitForStarted());
    // bash returns once both sides of the pipe have ended.
    QVERIFY(pipeline.waitForFinished(60'000));
    QCOMPARE(pipeline.readAllStandardOutput().trimmed(), QByteArray("S - · W - · F -"));
}

void TestModes::terminalReadoutWithoutDisplay_data() {
    QTest::addColumn<QString>("platform");
    QTest::newRow("no display variables") << QString();
    // A desktop's Qt setting carried into an SSH session names a platform but has no display.
    QTest::newRow("xcb without a display") << QStringLiteral("xcb");
}

void TestModes::terminalReadoutWithoutDisplay() {
    QFETCH(QString, platform);
    Home home(true);
    QProcess meterling;
    QProcessEnvironment env = home.environment(false);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {});
    QVERIFY(meterling.waitForStarted());
    const QList<QByteArray> lines = readLines(meterling, 1);
    QCOMPARE(lines, QList<QByteArray>{"S - · W - · F -  |  Paused · Claude isn't open"});
    stop(meterling);
    QVERIFY(meterling.readAllStandardError().startsWith("meterling: no graphical session"));
}

void TestModes::terminalReadoutTimeOfDay_data() {
    QTest::addColumn<QStringList>("locale"); // NAME=value settings
    QTest::addColumn<QString>("time");       // the time of day after "Updated "
    const QString hoursAndMinutes = QStringLiteral("\\d\\d:\\d\\d");
    QTest::newRow("no locale variables") << QStringList() << hoursAndMinutes;
    QTest::newRow("LANG=C") << QStringList{"LANG=C"} << hoursAndMinutes;
    QTest::newRow("LC_ALL=POSIX") << QStringList{"LANG=en_US.UTF-8", "LC_ALL=POSIX"}
                                  << hoursAndMinutes;
    QTest::newRow("LC_TIME=C.UTF-8") << QStringList{"LC_TIME=C.UTF-8"} << hoursAndMinutes;
    QTest::newRow("LANG=en_US.UTF-8")
        << QStringList{"LANG=en_US.UTF-8"} << QStringLiteral("\\d\\d?:\\d\\d\\W[AP]M");
}

// The status line shows the time of the last update in hours and minutes, in every locale.
void TestModes::terminalReadoutTimeOfDay() {
    QFETCH(QStringList, locale);
    QFETCH(QString, time);
    Home home(false);
    QProcess meterling;
    QProcessEnvironment env = home.environment(false);
    for (const QString& setting : locale)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {});
    QVERIFY(meterling.waitForStarted());
    const QList<QByteArray> lines = readLines(meterling, 2);
    stop(meterling);
    QCOMPARE(lines.size(), 2);
    const QString line = QString::fromUtf8(lines[1]);
    // The captured answer also has Opus and Sonnet limits and names the Max plan.
    const QRegularExpression expected(
        QStringLiteral("^S 42% · W 40% · F 3%  \\|  Opus 71% · Sonnet 12%  \\|  Updated ") + time +
        QStringLiteral(" · Max plan$"));
    QVERIFY2(expected.match(line).hasMatch(), qPrintable(line));
}

void TestModes::oneTrayInstancePerSession() {
    Home home(true);
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start(first, home, {}, true);
    // The first instance holds the lock once its log's start line could have been written;
    // wait for the lock file rather than for a fixed time.
    const QString lock = home.dir.filePath("org.meterling.Meterling.lock");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 20'000);

    QProcess second;
    start(second, home, {}, true);
    QVERIFY(second.waitForFinished(20'000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));

    // The readouts for terminals are not limited.
    QProcess print;
    start(print, home, {"--print"}, true);
    QVERIFY(print.waitForFinished(20'000));
    QCOMPARE(print.readAllStandardOutput().trimmed(), QByteArray("S 42% · W 40% · F 3%"));

    QCOMPARE(first.state(), QProcess::Running);
    stop(first);
}

// SIGINT, SIGTERM and SIGHUP end every mode in order while a fetch waits on a tool that never
// answers: the tool's group is asked to end, killed after the grace when it ignores that, and
// reaped; the exit status reports the signal.
void TestModes::signalsEndEveryModeInOrder_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("signal");
    QTest::newRow("--print, silent tool, SIGINT")
        << QStringList{"--print"} << "claude-silent" << SIGINT;
    QTest::newRow("--print, tool ignoring SIGTERM, SIGTERM")
        << QStringList{"--print"} << "claude-stubborn" << SIGTERM;
    QTest::newRow("--watch, tool ignoring SIGTERM, SIGINT")
        << QStringList{"--watch"} << "claude-stubborn" << SIGINT;
    QTest::newRow("--watch, silent tool, SIGHUP")
        << QStringList{"--watch"} << "claude-silent" << SIGHUP;
    QTest::newRow("tray, tool ignoring SIGTERM, SIGTERM")
        << QStringList{} << "claude-stubborn" << SIGTERM;
    QTest::newRow("--check, silent tool, SIGINT")
        << QStringList{"--check"} << "claude-silent" << SIGINT;
    QTest::newRow("--wait, silent tool, SIGINT")
        << QStringList{"--wait"} << "claude-silent" << SIGINT;
    QTest::newRow("--wait, tool ignoring SIGTERM, SIGTERM")
        << QStringList{"--wait", "--timeout", "1"} << "claude-stubborn" << SIGTERM;
}

void TestModes::signalsEndEveryModeInOrder() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, tool);
    QFETCH(int, signal);
    Home home(false);
    const QString bin = home.dir.filePath(".local/bin");
    QFile::remove(bin + "/claude");
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/") + tool, bin + "/claude"));
    QProcess meterling;
    start(meterling, home, arguments, arguments.isEmpty());
    const pid_t toolPid = childOf(meterling.processId());
    QVERIFY2(toolPid > 0, "the tool was not started");
    if (tool == u"claude-stubborn") // ignoring SIGTERM from here on
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bin + "/stubborn"), 20'000);
    QVERIFY(!groupMembers(toolPid).isEmpty());

    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(meterling.processId()), signal);
    QVERIFY(meterling.waitForFinished(20'000));
    qInfo("ended %lld ms after the signal", static_cast<long long>(ending.elapsed()));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.exitCode(), 128 + signal);
    QCOMPARE(groupMembers(toolPid), QList<pid_t>());
    QVERIFY2(!meterling.readAllStandardError().contains("QObject"), "a Qt warning at exit");
}

// `meterling --watch | head -1`: the reader goes after one line; the next line's write error
// ends --watch normally instead of a SIGPIPE.
void TestModes::aGoneReaderEndsWatchWithoutSigpipe() {
    Home home(false);
    QProcess pipeline;
    pipeline.setProcessEnvironment(home.environment(false));
    pipeline.start(QStringLiteral("bash"),
                   {"-c", "\"$0\" --watch | head -n 1; echo \"status ${PIPESTATUS[0]}\"",
                    QStringLiteral(METERLING_BINARY)});
    QVERIFY(pipeline.waitForStarted());
    QVERIFY(pipeline.waitForFinished(60'000));
    QCOMPARE(pipeline.readAllStandardOutput().trimmed().split('\n'),
             QList<QByteArray>({"S - · W - · F -", "status 0"}));
}

void TestModes::unwritableOutput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // "full": /dev/full; "closed"; "gone": a pipe unread
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason"); // after "meterling: cannot write to standard output: "
    const QByteArray full = "No space left on device", closed = "Bad file descriptor",
                     gone = "Broken pipe";
    QTest::newRow("help, full") << QStringList{"--help"} << "full" << 1 << full;
    QTest::newRow("help, gone reader") << QStringList{"--help"} << "gone" << 1 << gone;
    QTest::newRow("version, closed") << QStringList{"--version"} << "closed" << 1 << closed;
    QTest::newRow("version, full") << QStringList{"--version"} << "full" << 1 << full;
    QTest::newRow("history, full") << QStringList{"--history"} << "full" << 1 << full;
    QTest::newRow("history, closed") << QStringList{"--history"} << "closed" << 1 << closed;
    QTest::newRow("print, gone reader") << QStringList{"--print"} << "gone" << 1 << gone;
    QTest::newRow("watch, full") << QStringList{"--watch"} << "full" << 1 << full;
    QTest::newRow("watch, closed") << QStringList{"--watch"} << "closed" << 1 << closed;
    // A status bar that went away is how --watch normally ends.
    QTest::newRow("watch, gone reader") << QStringList{"--watch"} << "gone" << 0 << QByteArray();
}

// Every mode says once that its standard output could not be written, and ends with status 1;
// only --watch takes a reader that has gone as its normal end.
void TestModes::unwritableOutput() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    Home home(false);
    int unread[2];
    QVERIFY(::pipe2(unread, O_CLOEXEC) == 0);
    ::close(unread[0]);
    const int target = output == u"gone" ? unread[1] : output == u"full" ? -2 : -1;
    QProcess meterling;
    meterling.setChildProcessModifier([target] {
        // After fork, before exec: only async-signal-safe calls.
        if (target == -1) {
            ::close(STDOUT_FILENO);
            return;
        }
        const int fd = target == -2 ? ::open("/dev/full", O_WRONLY) : target;
        ::dup2(fd, STDOUT_FILENO);
    });
    start(meterling, home, arguments, false);
    ::close(unread[1]);
    QVERIFY(meterling.waitForFinished(30'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    const QByteArray err = meterling.readAllStandardError();
    QCOMPARE(err, reason.isEmpty()
                      ? QByteArray()
                      : "meterling: cannot write to standard output: " + reason + '\n');
    QCOMPARE(meterling.exitCode(), status);
}

// A running tray and --watch show the figures a `--print --max-age 0` stored within seconds,
// not at their next refresh (minutes away), and neither asks the tool for it.
void TestModes::viewsShowAReadingStoredElsewhere() {
    Home home(false);
    QProcess watch;
    start(watch, home, {"--watch", "--format", "json"}, false);
    QProcess tray;
    start(tray, home, {}, true);
    const QList<QByteArray> first = readLines(watch, 2);
    QCOMPARE(first.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(first[1]).object().value("text").toString(),
             QStringLiteral("S 42% · W 40% · F 3%"));
    QByteArray trayLog;
    const auto trayShows = [&](const QByteArray& bar) {
        trayLog += tray.readAllStandardError();
        return trayLog.contains("bar: " + bar + '\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(trayShows("S 42% · W 40% · F 3%"), 20'000);

    QFile reply(home.dir.filePath(".local/bin/reply"));
    QVERIFY(reply.open(QIODevice::ReadOnly));
    QByteArray later = reply.readAll();
    reply.close();
    later.replace("\"utilization\":42.7", "\"utilization\":77");
    QVERIFY(QFile::remove(reply.fileName()));
    QVERIFY(reply.open(QIODevice::WriteOnly));
    reply.write(later);
    reply.close();
    QFile starts(home.dir.filePath(".local/bin/starts"));
    QVERIFY(starts.open(QIODevice::ReadOnly));
    const qsizetype before = starts.readAll().count('\n');
    starts.close();

    QProcess print;
    start(print, home, {"--print", "--max-age", "0"}, false);
    QVERIFY(print.waitForFinished(20'000));
    QCOMPARE(print.readAllStandardOutput().trimmed(), QByteArray("S 77% · W 40% · F 3%"));
    const QList<QByteArray> next = readLines(watch, 1);
    QCOMPARE(next.size(), 1);
    const QJsonObject shown = QJsonDocument::fromJson(next[0]).object();
    QCOMPARE(shown.value("text").toString(), QStringLiteral("S 77% · W 40% · F 3%"));
    QCOMPARE(shown.value("session").toObject().value("percent").toInt(), 77);
    QTRY_VERIFY_WITH_TIMEOUT(trayShows("S 77% · W 40% · F 3%"), 20'000);
    QVERIFY(starts.open(QIODevice::ReadOnly));
    QCOMPARE(starts.readAll().count('\n'), before + 1); // the --print's own start only
    stop(watch);
    stop(tray);
}

// Paused (Claude is not running), --watch asks nothing: its first line shows the reading a
// --print stored a moment earlier, marked stale, not "S - · W -".
void TestModes::pausedWatchStartsWithTheStoredReading() {
    Home home(true);
    QProcess print;
    start(print, home, {"--print"}, false);
    QVERIFY(print.waitForFinished(20'000));
    QCOMPARE(print.readAllStandardOutput().trimmed(), QByteArray("S 42% · W 40% · F 3%"));
    for (const char* format : {"plain", "json"}) {
        QProcess watch;
        start(watch, home, {"--watch", "--format", format}, false);
        const QList<QByteArray> lines = readLines(watch, 1);
        QCOMPARE(lines.size(), 1);
        if (QByteArray(format) == "plain") {
            QCOMPARE(lines[0], QByteArray("S 42% · W 40% · F 3%"));
        } else {
            const QJsonObject shown = QJsonDocument::fromJson(lines[0]).object();
            QCOMPARE(shown.value("text").toString(), QStringLiteral("S 42% · W 40% · F 3%"));
            QCOMPARE(shown.value("class").toString(), QStringLiteral("paused"));
            QCOMPARE(shown.value("stale").toBool(), true);
            QVERIFY(shown.value("updated").isString());
            QVERIFY2(shown.value("status").toString().startsWith(
                         "Paused · Claude isn't open · updated "),
                     qPrintable(shown.value("status").toString()));
        }
        stop(watch);
    }
    QFile starts(home.dir.filePath(".local/bin/starts"));
    QVERIFY(starts.open(QIODevice::ReadOnly));
    QCOMPARE(starts.readAll().count('\n'), 1); // the --print's own start only
}

// The captured answer's other weekly limits, extra usage and plan come through `--print`'s JSON
// and into the history's CSV, a column per limit after the first four.
void TestModes::everyLimitReachesJsonAndHistory() {
    Home home(false);
    QProcess print;
    start(print, home, {"--print", "--format", "json"}, false);
    QVERIFY(print.waitForFinished(20'000));
    QCOMPARE(print.exitCode(), 0);
    const QJsonObject object = QJsonDocument::fromJson(print.readAllStandardOutput()).object();
    QCOMPARE(object.value("text").toString(), QStringLiteral("S 42% · W 40% · F 3%"));
    const QJsonArray others = object.value("otherLimits").toArray();
    QCOMPARE(others.size(), 2);
    const QJsonObject opus = others[0].toObject();
    QCOMPARE(opus.value("name").toString(), QStringLiteral("Opus"));
    QCOMPARE(opus.value("label").toString(), QStringLiteral("Op"));
    QCOMPARE(opus.value("percent").toInt(), 71);
    QCOMPARE(opus.value("resetsAt").toString(), QStringLiteral("2025-06-04T12:00:00Z"));
    QCOMPARE(others[1].toObject().value("name").toString(), QStringLiteral("Sonnet"));
    QCOMPARE(others[1].toObject().value("percent").toInt(), 12);
    const QJsonObject extra = object.value("extraUsage").toObject();
    QCOMPARE(extra.value("enabled").toBool(), true);
    // The answer's amounts are cents; the JSON keeps them and gives dollars beside them.
    QCOMPARE(extra.value("usedCredits").toDouble(), 1240.0);
    QCOMPARE(extra.value("monthlyLimit").toDouble(), 5000.0);
    QCOMPARE(extra.value("currency").toString(), QStringLiteral("USD"));
    QCOMPARE(extra.value("usedAmount").toDouble(), 12.4);
    QCOMPARE(extra.value("monthlyLimitAmount").toDouble(), 50.0);
    QCOMPARE(object.value("plan").toString(), QStringLiteral("max"));
    const QJsonArray details = object.value("details").toArray();
    QVERIFY(details.contains(QStringLiteral("Extra usage 12.40 of 50.00 USD this month")));

    QProcess history;
    start(history, home, {"--history", "--format", "csv"}, false);
    QVERIFY(history.waitForFinished(20'000));
    QCOMPARE(history.exitCode(), 0);
    const QList<QByteArray> rows = history.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QByteArray("time,session,week,fable,Opus,Sonnet"));
    QVERIFY2(rows[1].endsWith(",42,40,3,71,12"), rows[1].constData());
}

// --watch shows the figures while the tool still scans its transcripts, then what uses the limits
// from the same tool; --print shows the stored report and never asks for a scan itself.
void TestModes::whatUsesTheLimitsFollowsTheFigures() {
    Home home(false);
    const QString bin = home.dir.filePath(".local/bin");
    QVERIFY(QFile::remove(bin + "/claude"));
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-scan"), bin + "/claude"));
    QVERIFY(
        QFile::copy(QStringLiteral(METERLING_FIXTURES "/behaviors.jsonl"), bin + "/scan-reply"));
    QFile(bin + "/scan-wait").open(QIODevice::WriteOnly);
    const auto requests = [&bin] {
        QFile file(bin + "/requests");
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const QString mostly =
        QStringLiteral("Mostly: long context 31% · cache misses 22% · subagents 9%");

    QProcess watch;
    start(watch, home, {"--watch", "--format", "json"}, false);
    QList<QByteArray> lines = readLines(watch, 2);
    QCOMPARE(lines.size(), 2);
    const QJsonObject figures = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(figures.value("text").toString(), QStringLiteral("S 42% · W 40% · F 3%"));
    QVERIFY(figures.value("behaviors").isNull());
    QTRY_COMPARE_WITH_TIMEOUT(requests(), 2, 20'000);
    QFile(bin + "/scan-go").open(QIODevice::WriteOnly);
    lines = readLines(watch, 1);
    QCOMPARE(lines.size(), 1);
    const QJsonObject scanned = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject week = scanned.value("behaviors").toObject().value("week").toObject();
    QCOMPARE(week.value("requestCount").toInt(), 1480);
    QCOMPARE(week.value("behaviors").toArray().at(0).toObject().value("name").toString(),
             QStringLiteral("long context"));
    QVERIFY(scanned.value("details").toArray().contains(mostly));
    QCOMPARE(scanned.value("status").toString(), figures.value("status").toString());
    stop(watch);

    for (const QStringList& arguments :
         {QStringList{"--print", "--format", "json"},
          QStringList{"--print", "--max-age", "0", "--format", "json"}}) {
        QProcess print;
        start(print, home, arguments, false);
        QVERIFY(print.waitForFinished(20'000));
        const QJsonObject printed = QJsonDocument::fromJson(print.readAllStandardOutput()).object();
        QCOMPARE(printed.value("behaviors").toObject().value("at"),
                 scanned.value("behaviors").toObject().value("at"));
        QVERIFY(printed.value("details").toArray().contains(mostly));
    }
    // The second --print asked the tool for the figures alone.
    QCOMPARE(requests(), 3);
}

// Claude Code's status line hands over figures: the running tray shows them within seconds and
// the history keeps them, without a fetch of the tray's own.
void TestModes::trayShowsAStatusLineReading() {
    Home home(false);
    QProcess tray;
    start(tray, home, {}, true);
    QByteArray trayLog;
    const auto trayShows = [&](const QByteArray& bar) {
        trayLog += tray.readAllStandardError();
        return trayLog.contains("bar: " + bar + '\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(trayShows("S 42% · W 40% · F 3%"), 20'000);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QProcess statusLine;
    start(statusLine, home, {"--statusline"}, false);
    statusLine.write("{\"rate_limits\":{\"five_hour\":{\"used_percentage\":66,\"resets_at\":" +
                     QByteArray::number(now + 3600) +
                     "},\"seven_day\":{\"used_percentage\":41,\"resets_at\":" +
                     QByteArray::number(now + 86400) + "}}}");
    statusLine.closeWriteChannel();
    QVERIFY(statusLine.waitForFinished(20'000));
    QCOMPARE(statusLine.exitCode(), 0);
    QVERIFY(statusLine.readAllStandardOutput().startsWith("S "));
    // The captured answer's Fable window reset long ago, so its figure is not carried over.
    QTRY_VERIFY_WITH_TIMEOUT(trayShows("S 66% · W 41% · F -"), 20'000);

    QProcess history;
    start(history, home, {"--history", "--days", "1"}, false);
    QVERIFY(history.waitForFinished(20'000));
    const QList<QByteArray> rows = history.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 3); // the header, the tray's reading, the status line's
    // The status line carries no Opus or Sonnet figure: those columns stay empty.
    QVERIFY2(rows.last().endsWith(",66,41,,,"), rows.last().constData());
    QVERIFY2(rows.first() == "time,session,week,fable,Opus,Sonnet", rows.first().constData());
    QFile starts(home.dir.filePath(".local/bin/starts"));
    QVERIFY(starts.open(QIODevice::ReadOnly));
    QCOMPARE(starts.readAll().count('\n'), 1);
    stop(tray);
}

QTEST_GUILESS_MAIN(TestModes)
#include "tst_modes.moc"
