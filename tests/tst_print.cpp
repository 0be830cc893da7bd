#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/PrintCommand.h"
#include "platform/linux/SqliteAlertLedger.h"
#include "platform/linux/SqliteHistory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace meterling;

namespace {

// The ledger key of the default account's session.
const AlertKey sessionAlerts{QString(), LimitKind::session, QString()};

class NullLog : public Log {
public:
    void write(LogLevel, const QString&) override {}
};

// 2025-06-01T15:00:00Z
constexpr Date now{1748790000};

Usage reading() {
    return {Limit{42, Date{now.secondsSince1970 + 11250}},
            Limit{40, Date{now.secondsSince1970 + 72 * 3600}}, Limit{3, std::nullopt}};
}

const QByteArray okAnswer =
    R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits":)"
    R"({"five_hour":{"utilization":42.7},"seven_day":{"utilization":17}}}}})";
// An answer with the session at `session` percent, resetting at `sessionReset` if it is valid,
// and the week at 17%.
QByteArray sessionAnswer(int session, const QDateTime& sessionReset = {}) {
    const QByteArray reset =
        sessionReset.isValid()
            ? R"(,"resets_at":")" + sessionReset.toUTC().toString(Qt::ISODateWithMs).toUtf8() + '"'
            : QByteArray();
    return R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits":)"
           R"({"five_hour":{"utilization":)" +
           QByteArray::number(session) + reset + R"(},"seven_day":{"utilization":17}}}}})" + '\n';
}

const QByteArray signedOutAnswer =
    R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits_available":false}}})";

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A home with the stand-in tool at its first place, its own settings and history, where
// `meterling` runs as a status bar would run it.
class FakeHome {
public:
    explicit FakeHome(const QByteArray& reply)
        : FakeHome(reply, QStringLiteral("claude-replies")) {}
    /// With the stand-in `fake` of tests/fake at the tool's first place, or none when it is
    /// empty.
    FakeHome(const QByteArray& reply, const QString& fake) {
        bin_ = dir_.filePath(QStringLiteral(".local/bin"));
        QDir().mkpath(bin_);
        QDir().mkpath(dir_.filePath(QStringLiteral("runtime")));
        if (!fake.isEmpty())
            QFile::link(QStringLiteral(METERLING_FAKES "/") + fake,
                        bin_ + QStringLiteral("/claude"));
        setReply(reply);
    }
    bool valid() const { return dir_.isValid(); }
    /// A path in the home.
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    void setReply(const QByteArray& reply) { writeFile(bin_ + QStringLiteral("/reply"), reply); }
    /// The settings file's whole text.
    void setSettings(const QByteArray& text) {
        writeFile(dir_.filePath(QStringLiteral("config/Meterling/Meterling.conf")), text);
    }
    /// When the tool's starts were, in whole seconds since 1970.
    QList<qint64> startTimes() const {
        QFile file(bin_ + QStringLiteral("/starts"));
        QList<qint64> times;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    times << line.split(' ').value(2).toLongLong();
            }
        }
        return times;
    }
    /// Makes the tool wait this many seconds before it answers; 0 for none.
    void setDelay(int seconds) {
        if (seconds > 0)
            writeFile(bin_ + QStringLiteral("/delay"), QByteArray::number(seconds));
        else
            QFile::remove(bin_ + QStringLiteral("/delay"));
    }
    /// How often the tool was started.
    int starts() const { return int(startLines().size()); }
    /// The tool's line for each start.
    QByteArrayList startLines() const {
        QFile file(bin_ + QStringLiteral("/starts"));
        QByteArrayList lines =
            file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QByteArrayList();
        lines.removeAll(QByteArray());
        return lines;
    }
    /// The process id of the tool's first start.
    pid_t firstStart() const {
        QFile file(bin_ + QStringLiteral("/starts"));
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readLine().split(' ').at(0).toInt()) : 0;
    }
    QString historyPath() const {
        return dir_.filePath(QStringLiteral("state/Meterling/history.sqlite"));
    }
    /// The environment `meterling` runs in here.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env.remove(QStringLiteral("CLAUDE_CONFIG_DIR"));
        return env;
    }
    /// `meterling` with `arguments`, started.
    std::unique_ptr<QProcess> start(const QStringList& arguments) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral(METERLING_BINARY), arguments);
        return process;
    }
    /// Runs `meterling` with `arguments` to its end: exit status and standard output.
    std::pair<int, QByteArray> run(const QStringList& arguments) const {
        const auto process = start(arguments);
        if (!process->waitForFinished(60'000))
            return {-1, {}};
        return {process->exitCode(), process->readAllStandardOutput()};
    }
    /// The same, with standard error too.
    std::tuple<int, QByteArray, QByteArray> runAll(const QStringList& arguments) const {
        const auto process = start(arguments);
        if (!process->waitForFinished(60'000))
            return {-1, {}, {}};
        return {process->exitCode(), process->readAllStandardOutput(),
                process->readAllStandardError()};
    }

private:
    QTemporaryDir dir_;
    QString bin_;
};

} // namespace

class TestPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void output_data();
    void output();
    void program_data();
    void program();
    void notFoundSaysWhereItLooked();
    void unwritableOutput_data();
    void unwritableOutput();
    void sharesOneReading();
    void startedTogetherFetchOnce();
    void killedHolderDoesNotHoldUpTheNext();
    void waitersFollowTheHolder();
    void unusableLockKeepsOneFetch();
    void killedPollersLoseNothing();
    void checkSeveralAccounts_data();
    void checkSeveralAccounts();
    void check_data();
    void check();
    void gatesTakeTheStoredReading();
    void checkAfterTheResetReadsAgain();
    void waitReturnsAfterTheReset();
    void waitTimesOut();
    void waitShowsOneLineOnATerminal_data();
    void waitShowsOneLineOnATerminal();
    void waitEndsOnSignalWithNothingLeft();
};

void TestPrint::initTestCase() {
    qputenv("TZ", "UTC");
    ::tzset();
}

void TestPrint::output_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("waybar");
    QTest::addColumn<bool>("showExtras"); // showFable and showBudget
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    const int ok = int(UsageResult::Case::ok), notFound = int(UsageResult::Case::notFound),
              signedOut = int(UsageResult::Case::signedOut),
              failed = int(UsageResult::Case::failed);
    const QByteArray signIn = "Sign in to Claude Code first (run claude)";
    QTest::newRow("ok plain") << ok << false << true << QByteArray("S 42% · W 40% · F 3% · L 20%\n")
                              << QByteArray() << 0;
    QTest::newRow("ok plain, extras off")
        << ok << false << false << QByteArray("S 42% · W 40%\n") << QByteArray() << 0;
    QTest::newRow("ok waybar")
        << ok << true << true
        << QByteArray(R"({"class":"ok","percentage":42,"text":"S 42% · W 40% · F 3% · L 20%",)"
                      R"("tooltip":"Session 42% · resets in 3h 7m\nWeek 40% · resets in 3d 0h\n)"
                      R"(Fable 3%\nDaily budget 20% · 60% left over 3d 0h\nUpdated 15:00"})"
                      "\n")
        << QByteArray() << 0;
    QTest::newRow("signed out plain")
        << signedOut << false << true << QByteArray("S - · W - · F - · L -\n") << signIn + '\n'
        << 4;
    QTest::newRow("signed out waybar")
        << signedOut << true << false
        << R"({"class":"problem","text":"S - · W -","tooltip":"Session -\nWeek -\nFable -\nDaily budget -\n)" +
               signIn + "\"}\n"
        << signIn + '\n'
        << 4;
    QTest::newRow("not found plain") << notFound << false << false << QByteArray("S - · W -\n")
                                     << QByteArray("Claude Code not found\n") << 3;
    QTest::newRow("failed waybar")
        << failed << true << false
        << QByteArray(
               R"({"class":"failed","text":"S - · W -","tooltip":"Session -\nWeek -\nFable -\n)"
               R"(Daily budget -\nUpdate failed 15:00"})"
               "\n")
        << QByteArray() << 1;
}

void TestPrint::output() {
    QFETCH(int, kind);
    QFETCH(bool, waybar);
    QFETCH(bool, showExtras);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    UsageResult result = UsageResult::failed();
    switch (UsageResult::Case(kind)) {
    case UsageResult::Case::ok:
        result = UsageResult::ok(reading());
        break;
    case UsageResult::Case::notFound:
        result = UsageResult::notFound();
        break;
    case UsageResult::Case::signedOut:
        result = UsageResult::signedOut();
        break;
    case UsageResult::Case::failed:
        break;
    }
    const PrintOutput output =
        printOutput(Outcome{result, now}, waybar ? ReadoutFormat::waybar : ReadoutFormat::plain,
                    showExtras, showExtras, now, QLocale::c());
    QCOMPARE(output.standardOutput, out);
    QCOMPARE(output.standardError, err);
    QCOMPARE(output.status, status);
}

void TestPrint::program_data() {
    QTest::addColumn<QString>("fake"); // the tool at the first place, or "" for none
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // "{...}": a waybar object, compared by its members
    QTest::addColumn<QByteArray>("err");

    const QStringList print{"--print"};
    QTest::newRow("reading") << "claude-replies" << okAnswer + '\n'
                             << QByteArray() << print << 0
                             << QByteArray("S 42% · W 17% · F - · L -\n") << QByteArray();
    QTest::newRow("reading, settings off")
        << "claude-replies" << okAnswer + '\n'
        << QByteArray("[General]\nshowFable=false\nshowBudget=NO\n") << print << 0
        << QByteArray("S 42% · W 17%\n") << QByteArray();
    QTest::newRow("reading, settings of the wrong kind")
        << "claude-replies" << okAnswer + '\n'
        << QByteArray("showFable=maybe\nshowBudget=2\n") << print << 0
        << QByteArray("S 42% · W 17% · F - · L -\n") << QByteArray();
    QTest::newRow("waybar reading")
        << "claude-replies" << okAnswer + '\n'
        << QByteArray() << QStringList{"--print", "--format", "waybar"} << 0
        << QByteArray(R"({"class":"ok","percentage":42,"text":"S 42% · W 17% · F - · L -"})")
        << QByteArray();
    QTest::newRow("signed out") << "claude-replies" << signedOutAnswer + '\n'
                                << QByteArray() << print << 4
                                << QByteArray("S - · W - · F - · L -\n")
                                << QByteArray("Sign in to Claude Code first (run claude)\n");
    QTest::newRow("not found") << "" << QByteArray() << QByteArray() << print << 3
                               << QByteArray("S - · W - · F - · L -\n")
                               << QByteArray(
                                      "Claude Code not found. Looked in ~/.local/bin/claude, "
                                      "/opt/homebrew/bin/claude, /usr/local/bin/claude, "
                                      "~/.nvm/versions/node/*/bin/claude, "
                                      "~/.local/share/fnm/node-versions/*/installation/bin/claude, "
                                      "~/.fnm/node-versions/*/installation/bin/claude, "
                                      "~/.volta/bin/claude, ~/.npm-global/bin/claude, "
                                      "/home/linuxbrew/.linuxbrew/bin/claude, "
                                      "~/.linuxbrew/bin/claude, ~/.claude/local/claude, "
                                      "PATH (<home>/tools). Set claudePath in Meterling.conf to "
                                      "the full path of claude.\n");
    QTest::newRow("found through the PATH")
        << "claude-replies@tools" << okAnswer + '\n'
        << QByteArray() << print << 0 << QByteArray("S 42% · W 17% · F - · L -\n") << QByteArray();
    QTest::newRow("claudePath: found there")
        << "claude-replies@opt/claude" << okAnswer + '\n'
        << QByteArray("[General]\nclaudePath=<home>/opt/claude/claude\n") << print << 0
        << QByteArray("S 42% · W 17% · F - · L -\n") << QByteArray();
    QTest::newRow("claudePath: the only place")
        << "claude-replies" << okAnswer + '\n'
        << QByteArray("[General]\nclaudePath=<home>/opt/claude/claude\n") << print << 3
        << QByteArray("S - · W - · F - · L -\n")
        << QByteArray("Claude Code not found. claudePath \"<home>/opt/claude/claude\" is not an "
                      "executable file.\n");
    QTest::newRow("claudePath: a relative path")
        << "claude-replies" << okAnswer + '\n'
        << QByteArray("[General]\nclaudePath=bin/claude\n") << print << 3
        << QByteArray("S - · W - · F - · L -\n")
        << QByteArray("Claude Code not found. claudePath \"bin/claude\" is not a full path.\n");
    QTest::newRow("no answer") << "claude-exits" << QByteArray() << QByteArray() << print << 1
                               << QByteArray("S - · W - · F - · L -\n") << QByteArray();
    QTest::newRow("waybar failure")
        << "claude-exits" << QByteArray() << QByteArray()
        << QStringList{"--print", "--format=waybar"} << 1
        << QByteArray(R"({"class":"failed","text":"S - · W - · F - · L -"})") << QByteArray();
    QTest::newRow("usage error") << "" << QByteArray() << QByteArray()
                                 << QStringList{"--print", "--format", "xml"} << 2 << QByteArray()
                                 << QByteArray("meterling: unknown format 'xml': plain, waybar, "
                                               "json or genmon\n"
                                               "Try 'meterling --help'.\n");
    QTest::newRow("help") << "" << QByteArray() << QByteArray() << QStringList{"--help"} << 0
                          << helpText().toUtf8() << QByteArray();
}

void TestPrint::program() {
    QFETCH(QString, fake);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // "FAKE@FOLDER": the fake in that folder of the home rather than in ~/.local/bin.
    const qsizetype at = fake.indexOf(u'@');
    const QString bin = home.filePath(at < 0 ? QStringLiteral(".local/bin") : fake.sliced(at + 1));
    if (!fake.isEmpty()) {
        QDir().mkpath(bin);
        QVERIFY(
            QFile::link(QStringLiteral(METERLING_FAKES "/") + fake.first(at < 0 ? fake.size() : at),
                        bin + QStringLiteral("/claude")));
        writeFile(bin + QStringLiteral("/reply"), reply);
    }
    settings.replace("<home>", QFile::encodeName(home.path()));
    if (!settings.isEmpty())
        writeFile(home.filePath(QStringLiteral("config/Meterling/Meterling.conf")), settings);

    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    // A PATH of the test's own: no tool on this machine's PATH is found instead.
    env.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("tools")));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), arguments);
    QVERIFY(meterling.waitForFinished(60'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.exitCode(), status);
    QCOMPARE(meterling.readAllStandardError(),
             err.replace("<home>", QFile::encodeName(home.path())));
    const QByteArray printed = meterling.readAllStandardOutput();
    if (out.startsWith('{')) {
        QVERIFY(printed.endsWith("}\n") && printed.count('\n') == 1);
        QJsonObject object = QJsonDocument::fromJson(printed).object();
        QVERIFY2(object.take(QStringLiteral("tooltip")).toString().count(u'\n') == 4,
                 printed.constData());
        QCOMPARE(object, QJsonDocument::fromJson(out).object());
    } else {
        QCOMPARE(printed, out);
    }
    // A reading from --print is kept in the history; any other outcome keeps none.
    {
        NullLog log;
        SqliteHistory history(home.filePath(QStringLiteral("state/Meterling/history.sqlite")), log);
        const std::vector<Reading> kept = history.readings(Date{0}, Date{1e12}, QString());
        QCOMPARE(kept.size(), std::size_t(arguments.contains("--print") && status == 0 ? 1 : 0));
    }
    // The tool was reaped before the program ended: no such process is left.
    if (QFile::exists(bin + QStringLiteral("/pid"))) {
        QFile pid(bin + QStringLiteral("/pid"));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        QVERIFY(!QFile::exists(QStringLiteral("/proc/") + pid.readAll().trimmed()));
    }
    // Reading the settings left the file as it was.
    if (!settings.isEmpty()) {
        QFile file(home.filePath(QStringLiteral("config/Meterling/Meterling.conf")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settings);
    }
}

// Where the tool was looked for goes with "Claude Code not found": on standard error and in the
// json format's message, while the status line says the problem alone.
void TestPrint::notFoundSaysWhereItLooked() {
    const Outcome outcome{
        UsageResult::notFound(ToolSearch{{"~/.local/bin/claude", "PATH (/usr/bin)"}, {}}), now};
    const QString message = QStringLiteral(
        "Claude Code not found. Looked in ~/.local/bin/claude, PATH (/usr/bin). Set claudePath in "
        "Meterling.conf to the full path of claude.");
    const PrintOutput plain = printOutput(outcome, ReadoutFormat::plain, true, true, now);
    QCOMPARE(plain.standardError, message.toUtf8() + '\n');
    QCOMPARE(plain.status, 3);
    const PrintOutput json = printOutput(outcome, ReadoutFormat::json, true, true, now);
    const QJsonObject object = QJsonDocument::fromJson(json.standardOutput).object();
    QCOMPARE(object.value("outcome").toString(), QStringLiteral("notFound"));
    QCOMPARE(object.value("message").toString(), message);
    QCOMPARE(object.value("status").toString(), QStringLiteral("Claude Code not found"));
}

void TestPrint::unwritableOutput_data() {
    QTest::addColumn<QString>("fake"); // the tool, or "" for none
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("problem"); // how standard error's line before the failure begins
    QTest::newRow("closed") << "claude-replies"
                            << ">&-" << QByteArray();
    QTest::newRow("full device") << "claude-replies"
                                 << ">/dev/full" << QByteArray();
    QTest::newRow("not found, closed") << ""
                                       << ">&-" << QByteArray("Claude Code not found. Looked in ");
}

// A readout that cannot be written is a failure, whatever the fetch gave.
void TestPrint::unwritableOutput() {
    QFETCH(QString, fake);
    QFETCH(QString, redirection);
    QFETCH(QByteArray, problem);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    if (!fake.isEmpty()) {
        const QString bin = home.filePath(QStringLiteral(".local/bin"));
        QDir().mkpath(bin);
        QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/") + fake,
                            bin + QStringLiteral("/claude")));
        writeFile(bin + QStringLiteral("/reply"), okAnswer + '\n');
    }
    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // No tool on this machine's PATH is found instead.
    env.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("tools")));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral("/bin/sh"),
                    {"-c", "exec \"$0\" --print " + redirection, QStringLiteral(METERLING_BINARY)});
    QVERIFY(meterling.waitForFinished(60'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.exitCode(), exitStatus::failed);
    const QByteArray err = meterling.readAllStandardError();
    const QByteArrayList lines = err.split('\n');
    QVERIFY2(err.endsWith('\n') && lines.size() == (problem.isEmpty() ? 2 : 3) &&
                 lines.front().startsWith(problem) &&
                 lines[lines.size() - 2].startsWith("meterling: cannot write to standard output: "),
             err.constData());
}

// Polling --print reuses the newest outcome while it is younger than the refresh interval,
// whatever it was: the tool starts once for many polls, again for --max-age 0, and a signed-out
// answer is reused like a reading.
void TestPrint::sharesOneReading() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    for (int i = 0; i < 20; ++i) {
        const auto [status, out] = home.run({"--print"});
        QCOMPARE(status, 0);
        QCOMPARE(out, QByteArray("S 42% · W 17% · F - · L -\n"));
    }
    QCOMPARE(home.starts(), 1);
    home.setReply(signedOutAnswer + '\n');
    QCOMPARE(home.run({"--print", "--max-age", "0"}).first, exitStatus::signedOut);
    QCOMPARE(home.starts(), 2);
    for (int i = 0; i < 5; ++i) {
        const auto [status, out] = home.run({"--print", "--format", "json"});
        QCOMPARE(status, exitStatus::signedOut);
        const QJsonObject object = QJsonDocument::fromJson(out).object();
        QCOMPARE(object.value("outcome").toString(), QStringLiteral("signedOut"));
        QCOMPARE(object.value("version").toInt(), 1);
    }
    QCOMPARE(home.starts(), 2);
    // A stored reading older than the max age is not taken.
    QTest::qWait(1100);
    home.setReply(okAnswer + '\n');
    QCOMPARE(home.run({"--print", "--max-age=1"}).first, 0);
    QCOMPARE(home.starts(), 3);
}

// Eight status bars poll at the same moment with nothing stored: one of them starts the tool,
// the others wait for its answer, and all print the same.
void TestPrint::startedTogetherFetchOnce() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    home.setDelay(1);
    std::vector<std::unique_ptr<QProcess>> pollers;
    for (int i = 0; i < 8; ++i)
        pollers.push_back(home.start({"--print", "--format", "json"}));
    QSet<QByteArray> printed;
    for (const auto& poller : pollers) {
        QVERIFY(poller->waitForFinished(60'000));
        QCOMPARE(poller->exitCode(), 0);
        printed.insert(poller->readAllStandardOutput());
    }
    QCOMPARE(home.starts(), 1);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(*printed.begin()).object().value("text").toString(),
             QStringLiteral("S 42% · W 17% · F - · L -"));
}

// A poller killed while it holds the lock (its tool still answering) does not hold up the next
// one: the kernel lets go of the lock with the process, and the next one asks at once instead
// of waiting out a fetch's time limit.
void TestPrint::killedHolderDoesNotHoldUpTheNext() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    home.setDelay(60);
    const auto holder = home.start({"--print"});
    QTRY_COMPARE_WITH_TIMEOUT(home.starts(), 1, 20'000);
    QVERIFY(holder->processId() > 0);
    ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
    QVERIFY(holder->waitForFinished(10'000));
    home.setDelay(0);
    QElapsedTimer took;
    took.start();
    const auto [status, out] = home.run({"--print"});
    QCOMPARE(status, 0);
    QCOMPARE(out, QByteArray("S 42% · W 17% · F - · L -\n"));
    QCOMPARE(home.starts(), 2);
    // Far below the 35 s a process waits for a live holder's fetch.
    QVERIFY2(took.elapsed() < 20'000, qPrintable(QString::number(took.elapsed())));
    // The killed poller's tool (in a process group of its own) still waits out its delay.
    if (const pid_t tool = home.firstStart(); tool > 1)
        ::kill(-tool, SIGKILL);
}

// Waiting for another process's fetch follows that process. A holder busy with one account
// after another (four, answering in 12 s each: longer in all than the wait for one fetch) is
// waited for while it moves on, and its answer taken. A holder stopped while it fetches is
// waited for as long as one fetch may take, and then one of the processes that waited asks in
// its place while the others take its answer. The two run side by side, so that the suite waits
// out that limit once.
void TestPrint::waitersFollowTheHolder() {
    FakeHome busy(okAnswer + '\n', QStringLiteral("claude-accounts"));
    QVERIFY(busy.valid());
    QByteArray accounts;
    for (int i = 1; i <= 4; ++i) {
        const QString folder = QStringLiteral(".claude-a%1").arg(i);
        writeFile(busy.path(folder + QStringLiteral("/reply")),
                  QByteArray(okAnswer).replace("42.7", QByteArray::number(i * 10)) + '\n');
        writeFile(busy.path(folder + QStringLiteral("/.credentials.json")), "{}");
        accounts +=
            (i > 1 ? "," : "") +
            QStringLiteral(R"({\"name\":\"a%1\",\"dir\":\"~/%2\"})").arg(i).arg(folder).toUtf8();
    }
    writeFile(busy.path(QStringLiteral("config/Meterling/Meterling.conf")),
              "[General]\nshowFable=false\nshowBudget=false\naccounts=\"[" + accounts + "]\"\n");
    busy.setDelay(12);
    const auto holder = busy.start({"--print"});

    FakeHome stopped(okAnswer + '\n');
    QVERIFY(stopped.valid());
    stopped.setDelay(60);
    const auto stoppedHolder = stopped.start({"--print"});

    QTRY_COMPARE_WITH_TIMEOUT(busy.starts(), 1, 20'000);
    const auto lastAccount = busy.start({"--print", "--account", "a4"});
    QTRY_COMPARE_WITH_TIMEOUT(stopped.starts(), 1, 20'000);
    QVERIFY(stoppedHolder->processId() > 0);
    ::kill(static_cast<pid_t>(stoppedHolder->processId()), SIGSTOP);
    // Whatever the checks find, the stopped holder goes on and its tool ends.
    const auto resume = qScopeGuard([&stopped, &stoppedHolder] {
        ::kill(static_cast<pid_t>(stoppedHolder->processId()), SIGCONT);
        stoppedHolder->waitForFinished(60'000);
        if (const pid_t tool = stopped.firstStart(); tool > 1)
            ::kill(-tool, SIGKILL);
    });
    stopped.setDelay(10);
    std::vector<std::unique_ptr<QProcess>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(stopped.start({"--print"}));

    QVERIFY(holder->waitForFinished(120'000));
    QCOMPARE(holder->exitCode(), 0);
    QVERIFY(lastAccount->waitForFinished(120'000));
    QCOMPARE(lastAccount->exitCode(), 0);
    QCOMPARE(lastAccount->readAllStandardOutput(), QByteArray("S 40% · W 17%\n"));
    // Each account asked once: the waiter took the holder's answer for its account.
    const QByteArrayList asked = busy.startLines();
    QSet<QByteArray> folders;
    for (const QByteArray& line : asked)
        folders.insert(line.mid(line.indexOf(' ') + 1));
    QCOMPARE(asked.size(), 4);
    QCOMPARE(folders.size(), 4);

    for (const auto& waiter : waiters) {
        QVERIFY(waiter->waitForFinished(120'000));
        QCOMPARE(waiter->exitCode(), 0);
        QCOMPARE(waiter->readAllStandardOutput(), QByteArray("S 42% · W 17% · F - · L -\n"));
    }
    // The stopped holder's start and one more.
    QCOMPARE(stopped.starts(), 2);
}

// A fetch lock that cannot be used (a folder in its place) is replaced by one in the runtime
// folder: ten pollers started together still start the tool once.
void TestPrint::unusableLockKeepsOneFetch() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    QVERIFY(QDir().mkpath(home.path(QStringLiteral("state/Meterling/fetch.lock"))));
    home.setDelay(1);
    std::vector<std::unique_ptr<QProcess>> pollers;
    for (int i = 0; i < 10; ++i)
        pollers.push_back(home.start({"--print"}));
    for (const auto& poller : pollers) {
        QVERIFY(poller->waitForFinished(60'000));
        QCOMPARE(poller->exitCode(), 0);
        QCOMPARE(poller->readAllStandardOutput(), QByteArray("S 42% · W 17% · F - · L -\n"));
    }
    QCOMPARE(home.starts(), 1);
}

// Pollers killed at random moments, fetching and writing all the while, leave the stored
// readings and the alert ledger as they were, and the database sound.
void TestPrint::killedPollersLoseNothing() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    NullLog log;
    {
        SqliteHistory history(home.historyPath(), log);
        for (int i = 0; i < 500; ++i)
            history.record(Date{now.secondsSince1970 + i * 150},
                           Usage{Limit{i % 100, std::nullopt}, std::nullopt, std::nullopt},
                           QString());
        for (int threshold = 1; threshold <= 20; ++threshold)
            QVERIFY(
                SqliteAlertLedger(history.database()).claimAlert(sessionAlerts, now, threshold));
    }
    // Each round kills its pollers at a moment told by what they did, not by a time, so that
    // every kind of moment comes up however fast the machine is: as soon as they run, once
    // one of them has started the tool, and once one of them has ended (the others then
    // writing or waiting); each a random few milliseconds later still.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 42; ++round) {
        std::vector<std::unique_ptr<QProcess>> pollers;
        const int startsBefore = home.starts();
        for (int i = 0; i < 4; ++i)
            pollers.push_back(home.start({"--print", "--max-age", "0"}));
        for (const auto& poller : pollers)
            QVERIFY(poller->waitForStarted(10'000));
        switch (round % 3) {
        case 0:
            break;
        case 1:
            QTRY_VERIFY_WITH_TIMEOUT(home.starts() > startsBefore, 60'000);
            break;
        case 2:
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(pollers.begin(), pollers.end(),
                                                 [](const auto& poller) {
                                                     return poller->state() == QProcess::NotRunning;
                                                 }),
                                     60'000);
            break;
        }
        QTest::qWait(int(random.bounded(0, 30)));
        for (const auto& poller : pollers) {
            if (const auto pid = static_cast<pid_t>(poller->processId()); pid > 0)
                ::kill(pid, SIGKILL);
        }
        for (const auto& poller : pollers)
            QVERIFY(poller->state() == QProcess::NotRunning || poller->waitForFinished(10'000));
    }
    QVERIFY(home.starts() > 0);
    SqliteHistory history(home.historyPath(), log);
    const std::vector<Reading> kept =
        history.readings(now, Date{now.secondsSince1970 + 499 * 150}, QString());
    QCOMPARE(kept.size(), std::size_t(500));
    for (int i = 0; i < 500; ++i)
        QCOMPARE(kept[std::size_t(i)].session->percent, i % 100);
    for (int threshold = 1; threshold <= 20; ++threshold)
        QVERIFY(!SqliteAlertLedger(history.database()).claimAlert(sessionAlerts, now, threshold));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(home.historyPath()).constData(), &db,
                             SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    const QByteArray verdict(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
    sqlite3_finalize(check);
    sqlite3_close(db);
    QCOMPARE(verdict, QByteArray("ok"));
    // And a poller after all that still works.
    home.setReply(okAnswer + '\n');
    QCOMPARE(home.run({"--print", "--max-age", "0"}).first, 0);
}

void TestPrint::checkSeveralAccounts_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("homeSignedOut");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("any: every account's limits")
        << QStringList{} << false << 1
        << QByteArray("At or above 90%: work Opus 95% (resets Thu 12:00)\n");
    QTest::newRow("a limit one account has")
        << QStringList{"opus"} << false << 1
        << QByteArray("At or above 90%: work Opus 95% (resets Thu 12:00)\n");
    QTest::newRow("a limit no account has")
        << QStringList{"session", "Sonnet"} << false << 2
        << QByteArray("meterling: no limit named 'Sonnet' (limits: session, week, fable, any, "
                      "Opus, OAuth apps)\n");
    QTest::newRow("below") << QStringList{"week"} << false << 0 << QByteArray();
    QTest::newRow("an account without a reading")
        << QStringList{"week"} << true << 4
        << QByteArray("home: Sign in to Claude Code first (run claude)\n");
}

// With several accounts every account's chosen limits count, a name counts when any account's
// reading has it, and an account without a reading decides the status as with --print.
void TestPrint::checkSeveralAccounts() {
    QFETCH(QStringList, names);
    QFETCH(bool, homeSignedOut);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    const Date thursday{1749124800}; // 2025-06-05T12:00:00Z
    Usage work = reading();
    work.others = {NamedLimit{"Opus", Limit{95, thursday}}};
    Usage home = reading();
    home.others = {NamedLimit{"OAuth apps", Limit{10, std::nullopt}}};
    const std::vector<AccountOutcome> outcomes{
        {Account{"work", "/w"}, Outcome{UsageResult::ok(work), now}, Forecast{}},
        {Account{"home", "/h"},
         Outcome{homeSignedOut ? UsageResult::signedOut() : UsageResult::ok(home), now},
         Forecast{}}};
    const PrintOutput output =
        checkOutput(outcomes, names, 90, ReadoutFormat::plain, BarSettings{false, false, false},
                    now, std::nullopt, QLocale::c());
    QCOMPARE(output.status, status);
    QCOMPARE(output.standardError, err);
    if (status == exitStatus::usage)
        QCOMPARE(output.standardOutput, QByteArray());
    else
        QCOMPARE(output.standardOutput,
                 printOutput(outcomes, ReadoutFormat::plain, BarSettings{false, false, false}, now,
                             QString(), std::nullopt, QLocale::c())
                     .standardOutput);
}

void TestPrint::check_data() {
    QTest::addColumn<QString>("tool"); // the tool at the first place, or "" for none
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // "{...}": a JSON readout, compared by its text
    QTest::addColumn<QByteArray>("err"); // ending in "…": how it begins

    const QString tool = QStringLiteral("claude-replies");
    // Where the tool was looked for follows, this machine's PATH among it.
    const QByteArray notFound = "Claude Code not found. Looked in ~/.local/bin/claude, …";
    const QByteArray bar = "S 42% · W 17% · F - · L -\n", none = "S - · W - · F - · L -\n";
    QTest::newRow("below the first notifyAt, 80")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check"} << 0 << bar << QByteArray();
    QTest::newRow("at the percent") << tool << okAnswer + '\n'
                                    << QByteArray() << QStringList{"--check", "--above", "42"} << 1
                                    << bar << QByteArray("At or above 42%: session 42%\n");
    QTest::newRow("just below it")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check", "--above=43"} << 0 << bar << QByteArray();
    QTest::newRow("the lowest notifyAt")
        << tool << okAnswer + '\n'
        << QByteArray("[General]\nnotifyAt=95, 40\n") << QStringList{"--check"} << 1 << bar
        << QByteArray("At or above 40%: session 42%\n");
    QTest::newRow("99%, default notifyAt")
        << tool << sessionAnswer(99) << QByteArray() << QStringList{"--check"} << 1
        << QByteArray("S 99% · W 17% · F - · L -\n")
        << QByteArray("At or above 80%: session 99%\n");
    QTest::newRow("99%, no notifyAt: 100")
        << tool << sessionAnswer(99) << QByteArray("[General]\nnotifyAt=\n")
        << QStringList{"--check"} << 0 << QByteArray("S 99% · W 17% · F - · L -\n") << QByteArray();
    QTest::newRow("the week alone")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check", "--limit", "week", "--above", "18"} << 0 << bar
        << QByteArray();
    QTest::newRow("two limits, both at it")
        << tool << okAnswer + '\n'
        << QByteArray()
        << QStringList{"--check", "--limit", "Session", "--limit", "week", "--above", "17"} << 1
        << bar << QByteArray("At or above 17%: session 42%, week 17%\n");
    QTest::newRow("fable missing: not blocking")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check", "--limit", "fable", "--above", "1"} << 0 << bar
        << QByteArray();
    QTest::newRow("json") << tool << okAnswer + '\n'
                          << QByteArray()
                          << QStringList{"--check", "--format", "json", "--above", "40"} << 1
                          << QByteArray(R"({"text":"S 42% · W 17% · F - · L -"})")
                          << QByteArray("At or above 40%: session 42%\n");
    QTest::newRow("an unknown limit")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check", "--limit", "opus"} << 2 << QByteArray()
        << QByteArray("meterling: no limit named 'opus' (limits: session, week, fable, any)\n");
    QTest::newRow("an unknown account")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--check", "--account", "play"} << 2 << QByteArray()
        << QByteArray("meterling: no account named 'play': no accounts are set up (the "
                      "setting \"accounts\"), so --account has none to choose\n");
    QTest::newRow("signed out") << tool << signedOutAnswer + '\n'
                                << QByteArray() << QStringList{"--check"} << 4 << none
                                << QByteArray("Sign in to Claude Code first (run claude)\n");
    QTest::newRow("not found") << QString() << QByteArray() << QByteArray()
                               << QStringList{"--check"} << 3 << none << notFound;
    QTest::newRow("no answer") << QStringLiteral("claude-exits") << QByteArray() << QByteArray()
                               << QStringList{"--check"} << 1 << none << QByteArray();
    QTest::newRow("wait, signed out") << tool << signedOutAnswer + '\n'
                                      << QByteArray() << QStringList{"--wait"} << 4 << QByteArray()
                                      << QByteArray("Sign in to Claude Code first (run claude)\n");
    QTest::newRow("wait, not found") << QString() << QByteArray() << QByteArray()
                                     << QStringList{"--wait"} << 3 << QByteArray() << notFound;
    QTest::newRow("wait, an unknown limit")
        << tool << okAnswer + '\n'
        << QByteArray() << QStringList{"--wait", "--limit", "Opus"} << 2 << QByteArray()
        << QByteArray("meterling: no limit named 'Opus' (limits: session, week, fable, any)\n");
    QTest::newRow("wait, below") << tool << okAnswer + '\n'
                                 << QByteArray() << QStringList{"--wait", "--below", "43"} << 0
                                 << QByteArray() << QByteArray();
}

// --check prints what --print prints and tells by its status whether the chosen limits are
// below the percent; --wait returns at once when they are, or when waiting cannot help.
void TestPrint::check() {
    QFETCH(QString, tool);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    FakeHome home(reply, tool);
    QVERIFY(home.valid());
    if (!settings.isEmpty())
        home.setSettings(settings);
    const auto [exit, printed, said] = home.runAll(arguments);
    QCOMPARE(exit, status);
    if (err.endsWith("…"))
        QVERIFY2(said.startsWith(err.chopped(int(qstrlen("…")))) && said.endsWith(".\n") &&
                     said.count('\n') == 1,
                 said.constData());
    else
        QCOMPARE(said, err);
    if (out.startsWith('{')) {
        QVERIFY(printed.endsWith("}\n") && printed.count('\n') == 1);
        QCOMPARE(QJsonDocument::fromJson(printed).object().value("text"),
                 QJsonDocument::fromJson(out).object().value("text"));
    } else {
        QCOMPARE(printed, out);
    }
    // The tool was asked once; never for a command line it cannot answer.
    if (tool == u"claude-replies")
        QCOMPARE(home.starts(), said.contains("no account named") ? 0 : 1);
}

// While a stored reading is fresh, --check and --wait start no tool, as --print does.
void TestPrint::gatesTakeTheStoredReading() {
    FakeHome home(okAnswer + '\n');
    QVERIFY(home.valid());
    QCOMPARE(home.run({"--print"}).first, 0);
    QCOMPARE(home.starts(), 1);
    QCOMPARE(home.run({"--check"}), std::pair(0, QByteArray("S 42% · W 17% · F - · L -\n")));
    QCOMPARE(home.run({"--check", "--above", "40"}).first, 1);
    QCOMPARE(home.run({"--check", "--format", "json", "--limit", "week"}).first, 0);
    QCOMPARE(home.run({"--wait"}), std::pair(0, QByteArray()));
    QCOMPARE(home.run({"--wait", "--below", "40", "--timeout", "0"}).first, 1);
    QCOMPARE(home.starts(), 1);
    QCOMPARE(home.run({"--check", "--max-age", "0"}).first, 0);
    QCOMPARE(home.starts(), 2);
}

// A stored reading still fresh but taken before its session's reset, which has passed since,
// tells nothing of the new window: --check reads again, taking only a reading from after it.
void TestPrint::checkAfterTheResetReadsAgain() {
    const QDateTime reset = QDateTime::currentDateTimeUtc().addMSecs(1500);
    FakeHome home(sessionAnswer(95, reset));
    QVERIFY(home.valid());
    QCOMPARE(home.run({"--check", "--above", "90"}).first, 1);
    home.setReply(sessionAnswer(3, reset.addSecs(5 * 3600)));
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > reset, 10'000);
    QCOMPARE(home.run({"--check", "--above", "90"}),
             std::pair(0, QByteArray("S 3% · W 17% · F - · L -\n")));
    QCOMPARE(home.starts(), 2);
    // Taken after the reset, that reading is then the one shared.
    QCOMPARE(home.run({"--check", "--above", "90"}).first, 0);
    QCOMPARE(home.starts(), 2);
}

// Two waiters whose session resets two seconds on sleep until the reset, then read again:
// one of them asks the tool, the other takes its reading, and both return 0 once the new
// window is below the percent.
void TestPrint::waitReturnsAfterTheReset() {
    const QDateTime reset = QDateTime::currentDateTimeUtc().addSecs(2);
    FakeHome home(sessionAnswer(95, reset));
    QVERIFY(home.valid());
    std::vector<std::unique_ptr<QProcess>> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.push_back(home.start({"--wait", "--below", "90"}));
    // The first answer has been given once its tool has ended.
    QTRY_VERIFY_WITH_TIMEOUT(home.starts() == 1 && home.firstStart() > 0 &&
                                 !QFile::exists(QStringLiteral("/proc/%1").arg(home.firstStart())),
                             20'000);
    home.setReply(sessionAnswer(3, reset.addSecs(5 * 3600)));
    for (const auto& waiter : waiters) {
        QVERIFY(waiter->waitForFinished(60'000));
        QCOMPARE(waiter->exitStatus(), QProcess::NormalExit);
        QCOMPARE(waiter->exitCode(), 0);
        QCOMPARE(waiter->readAllStandardOutput(), QByteArray());
        QCOMPARE(waiter->readAllStandardError(), QByteArray()); // no terminal: silent
    }
    QCOMPARE(home.starts(), 2);
    QVERIFY(home.startTimes().last() >= reset.toSecsSinceEpoch());
}

// A wait still shut when its timeout passes ends with status 1, saying what keeps it shut.
void TestPrint::waitTimesOut() {
    FakeHome home(sessionAnswer(95, QDateTime::currentDateTimeUtc().addSecs(3600)));
    QVERIFY(home.valid());
    for (const char* timeout : {"1", "0"}) {
        const auto [status, out, err] = home.runAll({"--wait", "--timeout", timeout});
        QCOMPARE(status, 1);
        QCOMPARE(out, QByteArray());
        QVERIFY2(err.startsWith("At or above 80%: session 95% (resets ") && err.endsWith(")\n") &&
                     err.count('\n') == 1,
                 err.constData());
    }
    QCOMPARE(home.starts(), 1);
}

// With standard error on a terminal, a wait shows what it waits for in one line, rewritten in
// place, and erases it when it ends; a terminal that takes no escape codes gets each text on a
// line of its own. Standard output stays empty.
void TestPrint::waitShowsOneLineOnATerminal_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QByteArray>("erase"); // what comes before each text
    QTest::addColumn<QByteArray>("end");   // what follows the waiting line
    QTest::newRow("xterm") << "xterm-256color" << QByteArray("\r\x1b[K") << QByteArray();
    QTest::newRow("dumb") << "dumb" << QByteArray() << QByteArray("\n");
}

void TestPrint::waitShowsOneLineOnATerminal() {
    QFETCH(QString, term);
    QFETCH(QByteArray, erase);
    QFETCH(QByteArray, end);
    FakeHome home(sessionAnswer(95, QDateTime::currentDateTimeUtc().addSecs(3600)));
    QVERIFY(home.valid());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray terminal = ::ptsname(master);
    auto waiter = std::make_unique<QProcess>();
    waiter->setChildProcessModifier([&terminal] {
        // After fork, before exec: only async-signal-safe calls.
        const int fd = ::open(terminal.constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    });
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("TERM"), term);
    waiter->setProcessEnvironment(env);
    waiter->start(QStringLiteral(METERLING_BINARY), {"--wait", "--timeout", "1"});
    QVERIFY(waiter->waitForFinished(60'000));
    QCOMPARE(waiter->exitCode(), 1);
    QCOMPARE(waiter->readAllStandardOutput(), QByteArray());
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, got);
    ::close(master);
    // The terminal turns each "\n" into "\r\n".
    shown.replace("\r\n", "\n");
    QVERIFY2(shown.startsWith(erase + "Waiting for session below 80% · resets "),
             shown.constData());
    const qsizetype waiting =
        shown.indexOf(end + erase + "At or above 80%: session 95%", erase.size());
    QVERIFY2(waiting > 0, shown.constData());
    QVERIFY2(!shown.mid(erase.size(), waiting - erase.size()).contains('\n'), shown.constData());
    QCOMPARE(shown.count('\n'), 1 + end.count('\n'));
    if (erase.isEmpty())
        QVERIFY2(!shown.contains('\x1b'), shown.constData());
}

// SIGINT or SIGTERM while a wait sleeps ends it at once with 128 + the signal, and leaves no
// tool running.
void TestPrint::waitEndsOnSignalWithNothingLeft() {
    for (const int signal : {SIGINT, SIGTERM}) {
        FakeHome home(sessionAnswer(95, QDateTime::currentDateTimeUtc().addSecs(3600)));
        QVERIFY(home.valid());
        const auto waiter = home.start({"--wait"});
        QTRY_VERIFY_WITH_TIMEOUT(
            home.starts() == 1 && home.firstStart() > 0 &&
                !QFile::exists(QStringLiteral("/proc/%1").arg(home.firstStart())),
            20'000);
        ::kill(static_cast<pid_t>(waiter->processId()), signal);
        QVERIFY(waiter->waitForFinished(20'000));
        QCOMPARE(waiter->exitStatus(), QProcess::NormalExit);
        QCOMPARE(waiter->exitCode(), 128 + signal);
        QCOMPARE(waiter->readAllStandardError(), QByteArray());
        QCOMPARE(home.starts(), 1);
    }
}

QTEST_GUILESS_MAIN(TestPrint)
#include "tst_print.moc"
