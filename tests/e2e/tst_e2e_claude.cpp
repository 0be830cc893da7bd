#include "claude/ClaudeTool.h"
#include "claude/Reply.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real Claude Code tool, installed from npm by scripts/test.sh, asked by `meterling --print`
// in a fresh home where nobody is signed in.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void signedOutWithTheRealTool();
    void anAccountsFolderWithoutItsLogin();
    void installedUnderAUserPrefix_data();
    void installedUnderAUserPrefix();
    void askedWhatUsesTheLimitsOnTheSameProcess();
};

namespace {

// Processes that run with `home` as their HOME: the tool and anything it started.
QStringList processesWithHome(const QString& home) {
    const QByteArray needle = "HOME=" + QFile::encodeName(home) + '\0';
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = '\0' + environ.readAll();
        if (text.contains('\0' + needle))
            found << pid;
    }
    return found;
}

} // namespace

void TestEndToEnd::signedOutWithTheRealTool() {
    const QString tool = QStringLiteral(METERLING_CLAUDE_CODE);
    if (!QFileInfo(tool).isExecutable()) {
        const QByteArray message =
            "SKIPPED, NOT RUN: the npm package @anthropic-ai/claude-code@2.1.328 is missing at " +
            tool.toLocal8Bit() +
            " (scripts/test.sh installs it with npm; the registry may be out "
            "of reach). The end-to-end check against the real tool did not run.";
        QSKIP(message.constData());
    }
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".local/bin"))));
    QVERIFY(QFile::link(QFileInfo(tool).absoluteFilePath(),
                        home.filePath(QStringLiteral(".local/bin/claude"))));

    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {QStringLiteral("--print")});
    // A guard against a hang, not a speed target; the fetch's own limit is 30 seconds.
    QVERIFY(meterling.waitForFinished(120'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.readAllStandardError(),
             QByteArray("Sign in to Claude Code first (run claude)\n"));
    QCOMPARE(meterling.readAllStandardOutput(), QByteArray("S - · W - · F - · L -\n"));
    QCOMPARE(meterling.exitCode(), 4);
    QCOMPARE(processesWithHome(home.path()), QStringList());
}

// An account whose configuration folder holds no usable login: the real tool, given that folder
// as CLAUDE_CONFIG_DIR, answers that it is signed out, and the account says so in its own line.
void TestEndToEnd::anAccountsFolderWithoutItsLogin() {
    const QString tool = QStringLiteral(METERLING_CLAUDE_CODE);
    if (!QFileInfo(tool).isExecutable())
        QSKIP("SKIPPED, NOT RUN: the npm package @anthropic-ai/claude-code is missing");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".local/bin"))));
    QVERIFY(QFile::link(QFileInfo(tool).absoluteFilePath(),
                        home.filePath(QStringLiteral(".local/bin/claude"))));
    // An empty login file: Meterling asks the tool, which finds nobody signed in there.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".claude-work"))));
    QFile login(home.filePath(QStringLiteral(".claude-work/.credentials.json")));
    QVERIFY(login.open(QIODevice::WriteOnly));
    login.write("{}");
    login.close();
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config/Meterling"))));
    QFile settings(home.filePath(QStringLiteral("config/Meterling/Meterling.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nshowFable=false\nshowBudget=false\naccounts=\"[{\\\"name\\\":"
                   "\\\"work\\\",\\\"dir\\\":\\\"~/.claude-work\\\"}]\"\n");
    settings.close();

    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("CLAUDE_CONFIG_DIR"));
    meterling.setProcessEnvironment(env);
    meterling.start(
        QStringLiteral(METERLING_BINARY),
        {QStringLiteral("--print"), QStringLiteral("--account"), QStringLiteral("work")});
    QVERIFY(meterling.waitForFinished(120'000));
    QCOMPARE(meterling.readAllStandardError(),
             QByteArray("work: Sign in to Claude Code first (run claude)\n"));
    QCOMPARE(meterling.readAllStandardOutput(), QByteArray("S - · W -\n"));
    QCOMPARE(meterling.exitCode(), 4);
    QCOMPARE(processesWithHome(home.path()), QStringList());
}

void TestEndToEnd::installedUnderAUserPrefix_data() {
    QTest::addColumn<QByteArray>("npmrc");   // the home's ~/.npmrc; empty for none
    QTest::addColumn<QString>("prefix");     // npm's --prefix under the home; empty: npm's own
    QTest::addColumn<QString>("pathFolder"); // a folder under the home first on PATH, or empty
    QTest::addColumn<QString>("installed");  // where npm puts `claude`, under the home
    QTest::newRow("a prefix of its own, found through the PATH") << QByteArray() << "tools"
                                                                 << "tools/bin"
                                                                 << "tools/bin/claude";
    QTest::newRow("~/.npm-global, with a short PATH as at autostart")
        << QByteArray() << ".npm-global"
        << ""
        << ".npm-global/bin/claude";
    QTest::newRow("the prefix ~/.npmrc sets, as npm reads it")
        << QByteArray("prefix=~/.npm-packages\n") << ""
        << ""
        << ".npm-packages/bin/claude";
}

// The real tool, laid out by npm itself as a global install under a user prefix (from the copy
// the test command installed, so without the network), is found where npm put it.
void TestEndToEnd::installedUnderAUserPrefix() {
    QFETCH(QByteArray, npmrc);
    QFETCH(QString, prefix);
    QFETCH(QString, pathFolder);
    QFETCH(QString, installed);
    const QString tool = QStringLiteral(METERLING_CLAUDE_CODE);
    if (!QFileInfo(tool).isExecutable())
        QSKIP("SKIPPED, NOT RUN: the npm package @anthropic-ai/claude-code is missing");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    if (!npmrc.isEmpty()) {
        QFile file(home.filePath(QStringLiteral(".npmrc")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(npmrc);
    }

    QProcess npm;
    QProcessEnvironment npmEnv = QProcessEnvironment::systemEnvironment();
    npmEnv.insert(QStringLiteral("HOME"), home.path());
    npm.setProcessEnvironment(npmEnv);
    npm.setProcessChannelMode(QProcess::MergedChannels);
    // Its scripts ran when the copy was installed; a folder installed globally is linked.
    QStringList arguments{
        "install",    "--global",  "--offline",        "--ignore-scripts",
        "--no-audit", "--no-fund", "--loglevel=error", METERLING_CLAUDE_CODE_PACKAGE};
    if (!prefix.isEmpty())
        arguments << QStringLiteral("--prefix") << home.filePath(prefix);
    npm.start(QStringLiteral("npm"), arguments);
    QVERIFY(npm.waitForFinished(120'000));
    QVERIFY2(npm.exitStatus() == QProcess::NormalExit && npm.exitCode() == 0,
             npm.readAll().constData());
    QVERIFY(QFileInfo(home.filePath(installed)).isExecutable());

    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PATH"),
               (pathFolder.isEmpty() ? QString() : home.filePath(pathFolder) + u':') +
                   QStringLiteral("/usr/bin:/bin"));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {QStringLiteral("--print")});
    QVERIFY(meterling.waitForFinished(120'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.readAllStandardError(),
             QByteArray("Sign in to Claude Code first (run claude)\n"));
    QCOMPARE(meterling.readAllStandardOutput(), QByteArray("S - · W - · F - · L -\n"));
    QCOMPARE(meterling.exitCode(), 4);
    QCOMPARE(processesWithHome(home.path()), QStringList());
}

// Meterling's two requests, written to one process of the real tool as the fetch writes them:
// the tool answers each under its request id, the one without skip_behaviors reads as the same
// outcome as the other (signed out) and as no report of what uses the limits, and the tool ends
// when its input does.
void TestEndToEnd::askedWhatUsesTheLimitsOnTheSameProcess() {
    const QString tool = QStringLiteral(METERLING_CLAUDE_CODE);
    if (!QFileInfo(tool).isExecutable())
        QSKIP("SKIPPED, NOT RUN: the npm package @anthropic-ai/claude-code is missing");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess claude;
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    for (const char* off : {"DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING", "DISABLE_AUTOUPDATER"})
        env.insert(QString::fromLatin1(off), QStringLiteral("1"));
    claude.setProcessEnvironment(env);
    claude.setWorkingDirectory(home.path());
    claude.start(tool, meterling::usageRequestArguments());
    QVERIFY(claude.waitForStarted());
    claude.write(meterling::usageRequestLine());
    claude.write(meterling::behaviorsRequestLine());

    // A guard against a hang, not a speed target.
    QElapsedTimer waited;
    waited.start();
    QList<QByteArray> answers;
    while (answers.size() < 2 && waited.elapsed() < 120'000) {
        if (!claude.canReadLine() && !claude.waitForReadyRead(1'000))
            continue;
        while (claude.canReadLine()) {
            const QByteArray line = claude.readLine().trimmed();
            if (line.contains("\"control_response\""))
                answers << line;
        }
    }
    QCOMPARE(answers.size(), 2);
    QVERIFY2(answers[0].contains("\"request_id\":\"1\""), answers[0].constData());
    QVERIFY2(answers[1].contains("\"request_id\":\"2\""), answers[1].constData());
    const std::optional<meterling::UsageResult> figures = meterling::parseReply(answers[0]);
    QVERIFY(figures);
    QCOMPARE(figures->kind(), meterling::UsageResult::Case::signedOut);
    QCOMPARE(meterling::parseReply(answers[1]), figures);
    QVERIFY(!meterling::parseBehaviorsReply(answers[0]));
    const std::optional<meterling::BehaviorsAnswer> scan =
        meterling::parseBehaviorsReply(answers[1]);
    QVERIFY(scan);
    QVERIFY(!scan->behaviors);

    claude.closeWriteChannel();
    QVERIFY(claude.waitForFinished(60'000));
    QCOMPARE(claude.exitStatus(), QProcess::NormalExit);
    QCOMPARE(processesWithHome(home.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e_claude.moc"
