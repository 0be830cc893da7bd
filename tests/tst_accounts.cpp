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

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printsEveryAccount_data();
    void printsEveryAccount();
    void jsonHasEachAccount();
    void historyKeepsEachAccount();

private:
    Run run(const QStringList& arguments);
    int starts() const;

    QTemporaryDir home_;
};

// Three accounts: work and home answer with their figures, ghost is signed out; and "gone",
// whose folder holds no login, is never asked.
void TestAccounts::initTestCase() {
    QVERIFY(home_.isValid());
    const QString bin = home_.filePath(".local/bin");
    QDir().mkpath(bin);
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-accounts"), bin + "/claude"));
    write(bin + "/reply", answer(1, 1));
    for (const auto& [folder, reply] :
         {std::pair{".claude-work", answer(42, 40)}, std::pair{".claude-home", answer(8, 12)},
          std::pair{".claude-ghost", signedOut}}) {
        write(home_.filePath(folder) + "/reply", reply);
        write(home_.filePath(folder) + "/.credentials.json", "{}");
    }
    QDir().mkpath(home_.filePath(".claude-gone"));
    write(home_.filePath("config/Meterling/Meterling.conf"),
          "[General]\nshowFable=false\nshowBudget=false\naccounts=\"[{\\\"name\\\":\\\"work\\\","
          "\\\"dir\\\":\\\"~/.claude-work\\\"},{\\\"name\\\":\\\"home\\\",\\\"dir\\\":\\\"~/"
          ".claude-home\\\"},{\\\"name\\\":\\\"ghost\\\",\\\"dir\\\":\\\"~/.claude-ghost\\\"},"
          "{\\\"name\\\":\\\"gone\\\",\\\"dir\\\":\\\"~/.claude-gone\\\"}]\"\n");
}

Run TestAccounts::run(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_STATE_HOME", home_.filePath("state"));
    env.remove("CLAUDE_CONFIG_DIR");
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

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
