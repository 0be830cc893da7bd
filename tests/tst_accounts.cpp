// Several Claude accounts, as the program runs them: a stand-in tool that answers by the
// configuration folder it is given, the settings file naming the accounts.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray answer(int session, int week) {
    return "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"response\":"
           "{\"rate_limits\":{\"five_hour\":{\"utilization\":" +
           QByteArray::number(session) +
           "},\"seven_day\":{\"utilization\":" + QByteArray::number(week) + "}}}}}\n";
}

const QByteArray signedOut = "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\","
                             "\"response\":{\"rate_limits_available\":false}}}\n";

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

struct Run {
    int status;
    QByteArray out;
    QByteArray err;
};

// The settings file's text with `accounts` as the setting's JSON text (none: unset).
QByteArray settingsText(const QByteArray& accounts) {
    QByteArray text = "[General]\nshowFable=false\nshowBudget=false\nonlyWhileClaude=false\n";
    if (!accounts.isEmpty())
        text += "accounts=\"" + QByteArray(accounts).replace('"', "\\\"") + "\"\n";
    return text;
}

const QByteArray fourAccounts =
    R"([{"name":"work","dir":"~/.claude-work"},{"name":"home","dir":"~/.claude-home"},)"
    R"({"name":"ghost","dir":"~/.claude-ghost"},{"name":"gone","dir":"~/.claude-gone"}])";

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void printsEveryAccount_data();
    void printsEveryAccount();
    void jsonHasEachAccount();
    void historyKeepsEachAccount();
    void printFollowsTheSessionsFolder_data();
    void printFollowsTheSessionsFolder();
    void oneAccountPerFolder();
    void handEditReachesWatch();
    void readingsBeforeTheFirstAccount();
    void noAccountToChoose();

private:
    Run run(const QStringList& arguments, const QString& configDir = QString());
    int starts() const;
    void writeSettings(const QByteArray& accounts);

    QTemporaryDir home_;
};

// Three accounts: work and home answer with their figures, ghost is signed out; and "gone",
// whose folder holds no login, is never asked. The tool's own folder (~/.claude) and "other",
// which no account follows, hold logins too.
void TestAccounts::initTestCase() {
    QVERIFY(home_.isValid());
    const QString bin = home_.filePath(".local/bin");
    QDir().mkpath(bin);
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-accounts"), bin + "/claude"));
    write(bin + "/reply", answer(1, 1));
    for (const auto& [folder, reply] :
         {std::pair{".claude-work", answer(42, 40)}, std::pair{".claude-home", answer(8, 12)},
          std::pair{".claude-ghost", signedOut}, std::pair{".claude", answer(1, 1)},
          std::pair{".claude-other", answer(55, 66)}}) {
        write(home_.filePath(folder) + "/reply", reply);
        write(home_.filePath(folder) + "/.credentials.json", "{}");
    }
    QDir().mkpath(home_.filePath(".claude-gone"));
    QVERIFY(QFile::link(home_.filePath(".claude-work"), home_.filePath("link-to-work")));
}

void TestAccounts::init() {
    writeSettings(fourAccounts);
}

void TestAccounts::writeSettings(const QByteArray& accounts) {
    write(home_.filePath("config/Meterling/Meterling.conf"), settingsText(accounts));
}

// The program in the test's home; `configDir`, under the home folder, as CLAUDE_CONFIG_DIR.
Run TestAccounts::run(const QStringList& arguments, const QString& configDir) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_STATE_HOME", home_.filePath("state"));
    env.remove("CLAUDE_CONFIG_DIR");
    if (!configDir.isEmpty())
        env.insert("CLAUDE_CONFIG_DIR", home_.filePath(configDir));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(METERLING_BINARY), arguments);
    if (!process.waitForFinished(60'000))
        return {-1, {}, {}};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

int TestAccounts::starts() const {
    QFile file(home_.filePath(".local/bin/starts"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

void TestAccounts::printsEveryAccount_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QByteArray signIn = "Sign in to Claude Code first (run claude)\n";
    QTest::newRow("every account")
        << QStringList{"--print", "--max-age", "0"} << 4
        << QByteArray("work S 42% W 40% · home S 8% W 12% · ghost S - W - · gone S - W -\n")
        << "ghost: " + signIn + "gone: " + signIn;
    QTest::newRow("one account") << QStringList{"--print", "--account", "home"} << 0
                                 << QByteArray("S 8% · W 12%\n") << QByteArray();
    QTest::newRow("signed out alone") << QStringList{"--print", "--account=ghost"} << 4
                                      << QByteArray("S - · W -\n") << "ghost: " + signIn;
    QTest::newRow("no such account")
        << QStringList{"--print", "--account", "play"} << 2 << QByteArray()
        << QByteArray("meterling: no account named 'play' (accounts: "
                      "work, home, ghost, gone)\n");
}

// Each account fetched on its own, one failing never hiding the others' figures.
void TestAccounts::printsEveryAccount() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, err);
}

void TestAccounts::jsonHasEachAccount() {
    const int before = starts();
    const Run result = run({"--print", "--format", "json"});
    QCOMPARE(starts(), before); // the accounts' fresh outcomes are shared, as one account's are
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(object.value("version").toInt(), 1);
    QCOMPARE(object.value("text").toString(),
             QStringLiteral("work S 42% W 40% · home S 8% W 12% · ghost S - W - · gone S - W -"));
    QCOMPARE(object.value("class").toString(), QStringLiteral("problem"));
    const QJsonArray accounts = object.value("accounts").toArray();
    QCOMPARE(accounts.size(), 4);
    QCOMPARE(accounts[0].toObject().value("account").toString(), QStringLiteral("work"));
    QCOMPARE(accounts[0].toObject().value("session").toObject().value("percent").toInt(), 42);
    QCOMPARE(accounts[2].toObject().value("outcome").toString(), QStringLiteral("signedOut"));
    // The tool was asked for the three accounts with a login, each with its own folder.
    QFile file(home_.filePath(".local/bin/starts"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray asked = file.readAll();
    QVERIFY(asked.contains(home_.filePath(".claude-work").toUtf8()));
    QVERIFY(asked.contains(home_.filePath(".claude-ghost").toUtf8()));
    QVERIFY(!asked.contains(".claude-gone"));
}

void TestAccounts::historyKeepsEachAccount() {
    Run result = run({"--history", "--format", "csv"});
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.value(0), QByteArray("time,session,week,fable,account"));
    QStringList rows;
    for (const QByteArray& line : lines.mid(1))
        rows << QString::fromUtf8(line.mid(line.indexOf(',') + 1));
    QVERIFY2(rows.contains("42,40,,work") && rows.contains("8,12,,home"),
             qPrintable(rows.join(u'\n')));
    result = run({"--history", "--account", "home"});
    const QList<QByteArray> home = result.out.trimmed().split('\n');
    QCOMPARE(home.value(0), QByteArray("time,session,week,fable"));
    QVERIFY(home.size() >= 2);
    for (const QByteArray& line : home.mid(1))
        QVERIFY2(line.endsWith(",8,12,"), line.constData());
}

void TestAccounts::printFollowsTheSessionsFolder_data() {
    QTest::addColumn<bool>("accounts"); // the four accounts; else none
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("asked"); // tool starts
    QTest::newRow("an account's folder")
        << true << ".claude-home" << QByteArray("S 8% · W 12%\n") << 0;
    QTest::newRow("an account's folder, written otherwise")
        << true << "link-to-work/." << QByteArray("S 42% · W 40%\n") << 0;
    QTest::newRow("a folder no account follows")
        << true << ".claude-other" << QByteArray("S 55% · W 66%\n") << 1;
    QTest::newRow("the tool's own folder") << true << ".claude" << QByteArray("S 1% · W 1%\n") << 0;
    QTest::newRow("no accounts, another login")
        << false << ".claude-work" << QByteArray("S 42% · W 40%\n") << 1;
}

// Started from a session of one login (CLAUDE_CONFIG_DIR), --print shows that login: its
// account when one follows the folder, else what the tool says of the folder, asked with it and
// kept nowhere, so that every such run asks again.
void TestAccounts::printFollowsTheSessionsFolder() {
    QFETCH(bool, accounts);
    QFETCH(QString, configDir);
    QFETCH(QByteArray, out);
    QFETCH(int, asked);
    if (!accounts)
        writeSettings({});
    // Every account's outcome is fresh now, and the default account's.
    run({"--print"});
    run({"--print"}, ".claude");
    for (int round = 1; round <= 2; ++round) {
        const int before = starts();
        const Run result = run({"--print"}, configDir);
        QCOMPARE(result.out, out);
        QCOMPARE(result.status, 0);
        QCOMPARE(starts() - before, asked);
    }
    const Run history = run({"--history", "--format", "json"});
    QVERIFY2(!history.out.contains("\"session\":55"), history.out.constData());
    if (!accounts) // the default account's outcome is its own still
        QCOMPARE(run({"--print"}).out, QByteArray("S 1% · W 1%\n"));
}

// Several entries of one folder (written with a slash, with "/.", through a link) are one
// account, asked once; the others are left out.
void TestAccounts::oneAccountPerFolder() {
    writeSettings(
        R"([{"name":"work","dir":"~/.claude-work"},{"name":"w2","dir":"~/.claude-work/"},)"
        R"({"name":"w3","dir":"~/.claude-work/."},{"name":"w4","dir":"~/link-to-work"},)"
        R"({"name":"home","dir":"~/.claude-home"}])");
    const int before = starts();
    const Run result = run({"--print", "--max-age", "0"});
    QCOMPARE(result.out, QByteArray("work S 42% W 40% · home S 8% W 12%\n"));
    QCOMPARE(result.status, 0);
    QCOMPARE(starts() - before, 2);
}

// A running --watch follows the settings file: an account added by hand shows without a
// restart.
void TestAccounts::handEditReachesWatch() {
    writeSettings(R"([{"name":"work","dir":"~/.claude-work"}])");
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_STATE_HOME", home_.filePath("state"));
    env.remove("CLAUDE_CONFIG_DIR");
    watch.setProcessEnvironment(env);
    watch.start(QStringLiteral(METERLING_BINARY), {"--watch"});
    QVERIFY(watch.waitForStarted());
    // The lines written so far, waiting (up to a bound that only stops a hang) for `line`.
    QByteArray lines;
    const auto waitFor = [&](const QByteArray& line) {
        while (!lines.contains('\n' + line + '\n') && !lines.startsWith(line + '\n') &&
               watch.waitForReadyRead(60'000))
            lines += watch.readAllStandardOutput();
        return lines.contains(line + '\n');
    };
    QVERIFY2(waitFor("S 42% · W 40%"), lines.constData());
    writeSettings(
        R"([{"name":"work","dir":"~/.claude-work"},{"name":"home","dir":"~/.claude-home"}])");
    QVERIFY2(waitFor("work S 42% W 40% · home S 8% W 12%"), lines.constData());
    watch.terminate();
    QVERIFY(watch.waitForFinished(60'000));
}

// What was kept for the default account before the first account was added is the account's
// that follows the tool's own folder (~/.claude, named "claude" when it is added).
void TestAccounts::readingsBeforeTheFirstAccount() {
    writeSettings({});
    Run result = run({"--print", "--max-age", "0"});
    QCOMPARE(result.out, QByteArray("S 1% · W 1%\n"));
    writeSettings(
        R"([{"name":"claude","dir":"~/.claude"},{"name":"work","dir":"~/.claude-work"}])");
    const int before = starts();
    result = run({"--print", "--account", "claude"});
    QCOMPARE(result.out, QByteArray("S 1% · W 1%\n"));
    QCOMPARE(starts(), before); // the stored outcome is the account's
    result = run({"--history", "--account", "claude"});
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QVERIFY2(lines.size() >= 2, result.out.constData());
    for (const QByteArray& line : lines.mid(1))
        QVERIFY2(line.endsWith(",1,1,"), line.constData());
    result = run({"--history"});
    QVERIFY2(result.out.contains(",1,1,,claude\n"), result.out.constData());
}

// --account with no accounts set up says so, with the usage status.
void TestAccounts::noAccountToChoose() {
    writeSettings({});
    const Run result = run({"--print", "--account", "none"});
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray("meterling: no account named 'none': no accounts are set up "
                                    "(the setting \"accounts\"), so --account has none to "
                                    "choose\n"));
}

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
