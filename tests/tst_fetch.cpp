#include "claude/ClaudeCode.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "probes/Processes.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meterling;
using namespace meterling::test;
using namespace std::chrono_literals;

namespace {

struct RecordingLog : Log {
    QStringList lines;
    void write(LogLevel, const QString& message) override { lines << message; }
};

const QByteArray okAnswer(int session) {
    return R"({"type":"control_response","response":{"subtype":"success","request_id":"1","response":)"
           R"({"rate_limits":{"five_hour":{"utilization":)" +
           QByteArray::number(session) + R"(},"seven_day":{"utilization":17}}}}})";
}
const QByteArray signedOutAnswer =
    R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits_available":false}}})";
const QByteArray failedAnswer =
    R"({"type":"control_response","response":{"subtype":"error","error":"nope"}})";

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFetch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void locatesTheTool_data();
    void locatesTheTool();
    void homeDirectory_data();
    void homeDirectory();
    void childGetsExactlyItsSetting();
    void homeThatIsNotUtf8();
    void outcomes_data();
    void outcomes();
    void misbehavingTools_data();
    void misbehavingTools();
    void fetcherDestroyedMidway();

private:
    // Installs a fake tool as `dir`/claude (a link, so the fake keeps its files in `dir`).
    QString installFake(const QString& fake, const QString& dir);
    // Runs one fetch to its end and checks what every fetch promises: `done` once and only
    // after fetchUsage returned, then no child, no fetch held and no descriptor left behind.
    void fetch(FetchOptions options);

    std::unique_ptr<QTemporaryDir> tmp_;
    RecordingLog log_;
    std::optional<UsageResult> result_;
    std::optional<QByteArray> savedHome_, savedTemp_;
};

void TestFetch::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    log_.lines.clear();
    result_.reset();
    const auto saved = [](const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    };
    savedHome_ = saved("HOME");
    savedTemp_ = saved("TMPDIR");
}

void TestFetch::cleanup() {
    for (const auto& [name, value] :
         {std::pair("HOME", savedHome_), std::pair("TMPDIR", savedTemp_)}) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

QString TestFetch::installFake(const QString& fake, const QString& dir) {
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/claude");
    QFile::link(QStringLiteral(METERLING_FAKES "/") + fake, path);
    return path;
}

void TestFetch::fetch(FetchOptions options) {
    const QStringList fdsBefore = openDescriptors();
    QCOMPARE(childProcesses(), QStringList());
    bool returned = false;
    int calls = 0;
    bool calledEarly = false;
    auto done = [&](UsageResult result) {
        calledEarly = calledEarly || !returned;
        ++calls;
        result_ = result;
    };
    ChildProcessSet children;
    BootTimerFactory timers;
    ClaudeCodeFetcher fetcher(log_, children, timers, options);
    fetcher.fetchUsage(Account{}, done);
    returned = true;
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 30'000);
    bool reaped = false;
    children.whenAllReaped([&] { reaped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(reaped, 30'000);
    // The fetcher lets go of each fetch once its tool has been reaped.
    QTRY_COMPARE(fetcher.fetches(), 0);
    QVERIFY(!calledEarly);
    QCOMPARE(calls, 1);
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore);
}

void TestFetch::locatesTheTool_data() {
    // Each place: "-" nothing, "x" the fake, "r" a file that may not be executed, "d" a
    // directory, "l" a dangling link. `started` is the place that ran (0: notFound).
    QTest::addColumn<QString>("places");
    QTest::addColumn<int>("started");
    QTest::newRow("nothing anywhere") << "---" << 0;
    QTest::newRow("only unusable files") << "rdl" << 0;
    QTest::newRow("the first of several") << "xxx" << 1;
    QTest::newRow("second before third") << "-xx" << 2;
    QTest::newRow("not executable passed over") << "r-x" << 3;
    QTest::newRow("directory passed over") << "dx-" << 2;
    QTest::newRow("dangling link passed over") << "lx-" << 2;
}

void TestFetch::locatesTheTool() {
    QFETCH(QString, places);
    QFETCH(int, started);
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    for (int i = 0; i < 3; ++i) {
        const QString dir = tmp_->filePath(QString::number(i + 1));
        const QString path = dir + QStringLiteral("/claude");
        QDir().mkpath(dir);
        options.locations << QFile::encodeName(path);
        writeFile(dir + QStringLiteral("/reply"), signedOutAnswer + '\n');
        writeFile(dir + QStringLiteral("/exit"), "0");
        switch (places[i].toLatin1()) {
        case 'x':
            installFake(QStringLiteral("claude-replies"), dir);
            break;
        case 'r':
            QFile::copy(QStringLiteral(METERLING_FAKES "/claude-replies"), path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            break;
        case 'd':
            QDir().mkpath(path);
            break;
        case 'l':
            QFile::link(tmp_->filePath(QStringLiteral("nowhere")), path);
            break;
        }
    }
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QFile::exists(tmp_->filePath(QStringLiteral("%1/args").arg(i + 1))),
                 started == i + 1);
    QCOMPARE(result_->kind(),
             started == 0 ? UsageResult::Case::notFound : UsageResult::Case::signedOut);
    QCOMPARE(log_.lines, started == 0 ? QStringList() : QStringList{"asking Claude Code"});
    QCOMPARE(toolLocations("/home/ada"),
             QByteArrayList({"/home/ada/.local/bin/claude", "/opt/homebrew/bin/claude",
                             "/usr/local/bin/claude"}));
}

void TestFetch::homeDirectory_data() {
    // `home` as $HOME is set; "<tmp>" stands for the test's directory, "<unset>" for no HOME.
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("fromPasswd");
    QTest::newRow("$HOME") << "<tmp>" << false;
    QTest::newRow("$HOME with a trailing slash") << "<tmp>/" << false;
    QTest::newRow("empty $HOME") << "" << true;
    QTest::newRow("no $HOME") << "<unset>" << true;
}

void TestFetch::homeDirectory() {
    QFETCH(QString, home);
    QFETCH(bool, fromPasswd);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/exit"), "0");
    FetchOptions options;
    if (fromPasswd) // the fake must not be looked for in the real home
        options.locations = {QFile::encodeName(dir + QStringLiteral("/claude"))};
    if (home == u"<unset>")
        qunsetenv("HOME");
    else
        qputenv("HOME", home.replace(QStringLiteral("<tmp>"), tmp_->path()).toLocal8Bit());
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    const QString expected =
        fromPasswd ? QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir) : tmp_->path();
    QVERIFY(readFile(dir + QStringLiteral("/environ"))
                .split('\0')
                .contains("HOME=" + expected.toLocal8Bit()));
}

void TestFetch::childGetsExactlyItsSetting() {
    const QString dir = tmp_->filePath(QStringLiteral("bin"));
    const QString tool = installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/reply"), signedOutAnswer + '\n');
    const QString work = tmp_->filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    qputenv("TMPDIR", work.toLocal8Bit());
    qputenv("METERLING_TEST_SECRET", "must not reach the tool");

    FetchOptions options;
    options.home = "/home/someone";
    options.locations = {QFile::encodeName(tool)};
    fetch(options);
    qunsetenv("METERLING_TEST_SECRET");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::signedOut);

    QList<QByteArray> args = readFile(dir + QStringLiteral("/args")).split('\0');
    QCOMPARE(args.takeLast(), QByteArray()); // after the last terminator
    QCOMPARE(args, QList<QByteArray>({"-p", "--input-format", "stream-json", "--output-format",
                                      "stream-json", "--verbose", "--no-session-persistence",
                                      "--strict-mcp-config", "--setting-sources", ""}));

    QList<QByteArray> environ = readFile(dir + QStringLiteral("/environ")).split('\0');
    QCOMPARE(environ.takeLast(), QByteArray());
    std::sort(environ.begin(), environ.end());
    const QByteArray user = ::getpwuid(::getuid())->pw_name;
    QCOMPARE(environ,
             QList<QByteArray>({"DISABLE_AUTOUPDATER=1", "DISABLE_ERROR_REPORTING=1",
                                "DISABLE_TELEMETRY=1", "HOME=/home/someone", "LANG=en_US.UTF-8",
                                "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "USER=" + user}));

    QCOMPARE(readFile(dir + QStringLiteral("/cwd")).trimmed(),
             QDir(work).canonicalPath().toLocal8Bit());

    const QByteArray request =
        R"({"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}})"
        "\n";
    QCOMPARE(request.size(), 100);
    QCOMPARE(readFile(dir + QStringLiteral("/request")), request);
    QCOMPARE(readFile(dir + QStringLiteral("/input-state")), QByteArray("open\n"));
}

// A home folder whose name is not valid UTF-8 reaches stat, exec and the tool's HOME byte for
// byte.
void TestFetch::homeThatIsNotUtf8() {
    const QByteArray home = QFile::encodeName(tmp_->path()) + "/lat\xe9n";
    const QByteArray bin = home + "/.local/bin";
    for (const QByteArray& dir : {home, home + "/.local", bin})
        QVERIFY(::mkdir(dir.constData(), 0700) == 0);
    QVERIFY(::symlink(METERLING_FAKES "/claude-replies", (bin + "/claude").constData()) == 0);
    const int reply = ::open((bin + "/reply").constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(reply >= 0);
    const QByteArray line = signedOutAnswer + '\n';
    QCOMPARE(::write(reply, line.constData(), line.size()), line.size());
    ::close(reply);
    qputenv("HOME", home);
    fetch({});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::signedOut);
    QByteArray environ;
    const int fd = ::open((bin + "/environ").constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        environ.append(buffer, n);
    ::close(fd);
    QVERIFY(environ.split('\0').contains("HOME=" + home));
}

void TestFetch::outcomes_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<int>("exitStatus"); // -1: the tool waits for the end of its input
    QTest::addColumn<int>("maxLineBytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("session");     // for ok
    QTest::addColumn<QStringList>("log"); // patterns, matched whole

    const auto ok = int(UsageResult::Case::ok);
    const auto failed = int(UsageResult::Case::failed);
    const auto signedOut = int(UsageResult::Case::signedOut);
    const QString asking = QStringLiteral("asking Claude Code");
    const auto reply = [](const QByteArray& line) {
        return QRegularExpression::escape(QStringLiteral("Claude Code reply: ") +
                                          QString::fromUtf8(line));
    };
    const auto ended = [](const char* statuses) {
        return QStringLiteral("Claude Code ended without an answer, exit (%1)")
            .arg(QLatin1String(statuses));
    };
    const int big = 4 * 1024 * 1024;

    QTest::newRow("answer after other lines")
        << "\nplain text\n{\"type\":\"system\",\"subtype\":\"init\"}\n" + okAnswer(42) + "\n"
        << QByteArray() << -1 << big << ok << 42 << QStringList{asking};
    QTest::newRow("last line without a line feed")
        << okAnswer(7) << QByteArray() << 0 << big << ok << 7 << QStringList{asking};
    QTest::newRow("CRLF line end") << okAnswer(8) + "\r\n"
                                   << QByteArray() << -1 << big << ok << 8 << QStringList{asking};
    QTest::newRow("signed out") << signedOutAnswer + "\n"
                                << QByteArray() << -1 << big << signedOut << 0
                                << QStringList{asking};
    QTest::newRow("failed answer is logged")
        << failedAnswer + "\n"
        << QByteArray() << -1 << big << failed << 0 << QStringList{asking, reply(failedAnswer)};

    // 1,000 characters, each of two code points; the log keeps the first 300 whole.
    const QByteArray head = R"({"type":"control_response","response":{"subtype":"error","error":")";
    const QByteArray accented = QStringLiteral("e\u0301").toUtf8();
    const QByteArray longFailure = head + accented.repeated(1000 - head.size() - 3) + "\"}}";
    QTest::newRow("long failed answer logged by 300 characters")
        << longFailure + "\n"
        << QByteArray() << -1 << big << failed << 0
        << QStringList{asking, reply(head + accented.repeated(300 - head.size()))};

    QTest::newRow("standard error is not read")
        << QByteArray() << okAnswer(1) + "\n"
        << 0 << big << failed << 0 << QStringList{asking, ended("0|-1")};
    QTest::newRow("ends without an answer") << QByteArray("hello\n") << QByteArray() << 5 << big
                                            << failed << 0 << QStringList{asking, ended("5|-1")};
    QTest::newRow("invalid UTF-8 skipped")
        << "\xff\xfe{\"type\":\"control_response\"\n" + signedOutAnswer + "\n"
        << QByteArray() << -1 << big << signedOut << 0 << QStringList{asking};

    const QByteArray answer = okAnswer(9);
    QTest::newRow("line at the bound kept")
        << answer + QByteArray(200 - answer.size(), ' ') + "\n"
        << QByteArray() << -1 << 200 << ok << 9 << QStringList{asking};
    QTest::newRow("line over the bound skipped")
        << answer + QByteArray(201 - answer.size(), ' ') + "\n" + signedOutAnswer + "\n"
        << QByteArray() << -1 << 200 << signedOut << 0 << QStringList{asking};
}

void TestFetch::outcomes() {
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);
    QFETCH(int, exitStatus);
    QFETCH(int, maxLineBytes);
    QFETCH(int, kind);
    QFETCH(int, session);
    QFETCH(QStringList, log);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/reply"), output);
    if (!errorOutput.isEmpty())
        writeFile(dir + QStringLiteral("/stderr"), errorOutput);
    if (exitStatus >= 0)
        writeFile(dir + QStringLiteral("/exit"), QByteArray::number(exitStatus));
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    options.maxLineBytes = maxLineBytes;
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(result_->kind()), kind);
    if (result_->kind() == UsageResult::Case::ok)
        QCOMPARE(result_->usage()->session->percent, session);
    QCOMPARE(log_.lines.size(), log.size());
    for (int i = 0; i < log.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(log[i]));
        QVERIFY2(pattern.match(log_.lines[i]).hasMatch(), qPrintable(log_.lines[i]));
    }
}

void TestFetch::misbehavingTools_data() {
    QTest::addColumn<QString>("fake");
    QTest::addColumn<QString>("waitFor"); // before the request: "exit", a file of the fake, or ""
    QTest::addColumn<QString>("logged");  // the second log line, a pattern; empty: none
    QTest::addColumn<int>("timeLimit");   // milliseconds
    const QString ended = QStringLiteral("Claude Code ended without an answer, exit ");
    QTest::newRow("silent: ended by the time limit") << "claude-silent"
                                                     << "" << ended + "(15|-1)" << 300;
    QTest::newRow("ignores termination: killed") << "claude-stubborn"
                                                 << "stubborn" << ended + "(9|-1)" << 300;
    // The time limit would end the helper too; it must not be what ends this fetch.
    QTest::newRow("helper holds the output") << "claude-grandchild"
                                             << "grandchild.pid" << ended + "4" << 600'000;
    QTest::newRow("helper ignores termination: killed")
        << "claude-grandchild-stubborn"
        << "grandchild.pid" << ended + "4" << 600'000;
    QTest::newRow("gone before the request is written") << "claude-exits"
                                                        << "exit" << ended + "3" << 600'000;
    QTest::newRow("cannot be started") << "not-executable"
                                       << ""
                                       << "" << 600'000;
}

void TestFetch::misbehavingTools() {
    QFETCH(QString, fake);
    QFETCH(QString, waitFor);
    QFETCH(QString, logged);
    QFETCH(int, timeLimit);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    if (fake == u"not-executable") {
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/claude"), "#!/nonexistent/interpreter\n");
        QFile::setPermissions(dir + QStringLiteral("/claude"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        installFake(fake, dir);
    }
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    options.timeLimit = std::chrono::milliseconds(timeLimit);
    options.killGrace = 300ms;
    options.drainAfterExit = 300ms;
    options.afterLaunch = [&](qint64 pid) {
        if (waitFor == u"exit") {
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } else if (!waitFor.isEmpty()) {
            for (int i = 0; i < 1000 && !QFile::exists(dir + u'/' + waitFor); ++i)
                ::usleep(10'000);
        }
    };
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::failed);
    QCOMPARE(log_.lines.size(), logged.isEmpty() ? 1 : 2);
    QCOMPARE(log_.lines[0], QStringLiteral("asking Claude Code"));
    if (!logged.isEmpty())
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(logged))
                     .match(log_.lines[1])
                     .hasMatch(),
                 qPrintable(log_.lines[1]));
    if (waitFor == u"grandchild.pid") {
        // The helper is in the tool's process group and gets the termination request too; one
        // that ignores it is killed after the grace.
        const qint64 helper =
            readFile(dir + QStringLiteral("/grandchild.pid")).trimmed().toLongLong();
        QVERIFY(helper > 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 10'000);
    }
}

// A fetcher that goes while its fetch waits for the tool ends the fetch quietly; the set that
// started the tool still ends and reaps it.
void TestFetch::fetcherDestroyedMidway() {
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-silent"), dir);
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    const QStringList fdsBefore = openDescriptors();
    int calls = 0;
    ChildProcessSet children;
    BootTimerFactory timers;
    auto fetcher = std::make_unique<ClaudeCodeFetcher>(log_, children, timers, options);
    fetcher->fetchUsage(Account{}, [&](UsageResult) { ++calls; });
    QCOMPARE(children.size(), 1);
    fetcher.reset();
    bool reaped = false;
    children.whenAllReaped([&] { reaped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(reaped, 30'000);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    QCOMPARE(log_.lines, QStringList{"asking Claude Code"});
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore);
}

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
