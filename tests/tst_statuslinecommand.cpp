// `meterling --statusline` as Claude Code runs it: JSON on standard input, one line out.

#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SqliteOutcomeStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace meterling;

namespace {

// The history needs a log to write to; this one discards everything, keeping the test's output
// clear.
class QuietLog : public Log {
public:
    void write(LogLevel, const QString&) override {}
};

// The program under test runs as its own process with the real clock, so a fixed time as in the
// other tests would not do.
qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray windows(const QByteArray& members) {
    return "{\"session_id\":\"s\",\"model\":{\"display_name\":\"Fable\"},\"rate_limits\":{" +
           members + "}}";
}

// The reset time is fixed when the table is built, before the first row runs. The windows meant to
// be open therefore need more time left than the whole table takes; a negative value gives one
// that is over.
QByteArray window(const char* name, double used, qint64 resetsIn) {
    return QByteArray("\"") + name + "\":{\"used_percentage\":" + QByteArray::number(used) +
           ",\"resets_at\":" + QByteArray::number(nowSeconds() + resetsIn) + "}";
}

} // namespace

class TestStatusLineCommand : public QObject {
    Q_OBJECT
private slots:
    void printsAndStores_data();
    void printsAndStores();
    void figuresStayWithTheirFolder_data();
    void figuresStayWithTheirFolder();
};

// The readings column counts the stored reading as well: 2 means that the input was kept beside
// it, 1 with a stored reading that nothing was added.
void TestStatusLineCommand::printsAndStores_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("stored"); // a whole reading (S 20%, W 30%, F 3%) was stored before
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("readings"); // in the history afterwards

    const QByteArray both =
        windows(window("five_hour", 42.7, 3600) + ',' + window("seven_day", 40, 3 * 86400));
    QTest::newRow("both windows") << both << false << false << QByteArray("S 42% · W 40% · F -\n")
                                  << 1;
    QTest::newRow("both windows, Fable from the stored reading")
        << both << true << false << QByteArray("S 42% · W 40% · F 3%\n") << 2;
    // Each figure is completed on its own: the week's new 35 replaces the stored 30, while session
    // and Fable come from the stored reading.
    QTest::newRow("the week only") << windows(window("seven_day", 35, 86400)) << true << false
                                   << QByteArray("S 20% · W 35% · F 3%\n") << 2;
    // The 99 percent belongs to a window that ended a minute ago, so the stored 20 is printed
    // instead.
    QTest::newRow("a window already reset")
        << windows(window("five_hour", 99, -60) + ',' + window("seven_day", 41, 86400)) << true
        << false << QByteArray("S 20% · W 41% · F 3%\n") << 2;
    QTest::newRow("out of range") << windows(window("five_hour", 150.5, 3600)) << false << false
                                  << QByteArray("S 150% · W - · F -\n") << 1;
    QTest::newRow("coloured") << windows(window("five_hour", 91, 3600)) << false << true
                              << QByteArray("S \x1b[31m91%\x1b[0m · W - · F -\n") << 1;
    // Nothing came in to keep, so the stored figures are printed and the history still holds its
    // one reading.
    QTest::newRow("no rate limits, a stored reading")
        << QByteArray("{\"session_id\":\"s\"}") << true << false
        << QByteArray("S 20% · W 30% · F 3%\n") << 1;
    // Not even a line break is printed when there is nothing to show.
    QTest::newRow("no rate limits, nothing stored")
        << QByteArray("{\"session_id\":\"s\"}") << false << false << QByteArray() << 0;
    QTest::newRow("not JSON") << QByteArray("{{{") << true << false
                              << QByteArray("S 20% · W 30% · F 3%\n") << 1;
    QTest::newRow("empty") << QByteArray() << false << false << QByteArray() << 0;
    // Trailing spaces do not make JSON invalid, so it is the size that has this input ignored: its
    // 42 and 40 percent are neither printed nor kept.
    QTest::newRow("a megabyte") << both + QByteArray(1024 * 1024, ' ') << true << false
                                << QByteArray("S 20% · W 30% · F 3%\n") << 1;
}

// Always status 0 and one line (or none); the tool is never started; figures that came in are
// kept as a reading, the rest comes from the stored reading.
void TestStatusLineCommand::printsAndStores() {
    QFETCH(QByteArray, input);
    QFETCH(bool, stored);
    QFETCH(bool, colour);
    QFETCH(QByteArray, line);
    QFETCH(int, readings);
    // Everything the program reads or writes lies under this folder, which is removed when the row
    // ends.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString bin = home.filePath(QStringLiteral(".local/bin"));
    QDir().mkpath(bin);
    QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-replies"),
                        bin + QStringLiteral("/claude")));
    QDir().mkpath(home.filePath(QStringLiteral("config/Meterling")));
    QFile settings(home.filePath(QStringLiteral("config/Meterling/Meterling.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The daily budget changes with the time left in the week; leaving it out keeps the expected
    // lines fixed.
    settings.write("[General]\nshowBudget=false\n");
    settings.close();
    const QString database = home.filePath(QStringLiteral("state/Meterling/history.sqlite"));
    QuietLog log;
    // The block closes the database before the program opens it. The stored session has 600
    // seconds left, well beyond the 20 allowed for the run, so its figure is still valid when
    // borrowed.
    if (stored) {
        SqliteHistory history(database, log);
        const double now = double(nowSeconds());
        QVERIFY(SqliteOutcomeStore(history).storeOutcome(
            QString(),
            Outcome{UsageResult::ok(Usage{Limit{20, Date{now + 600}}, Limit{30, Date{now + 86400}},
                                          Limit{3, Date{now + 86400}}}),
                    Date{now - 100}}));
    }

    QProcess meterling;
    // The rest of the environment is passed on, but the home, settings and state folders are
    // redirected, which keeps the test away from the real settings and history of whoever runs it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    // Removing it matters too: the variable may be set where the tests run and would suppress the
    // colours.
    if (colour)
        env.remove(QStringLiteral("NO_COLOR"));
    else
        env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {QStringLiteral("--statusline")});
    QVERIFY(meterling.waitForStarted());
    meterling.write(input);
    // Marks the end of the input; a program reading to the end would otherwise wait until the time
    // limit.
    meterling.closeWriteChannel();
    QVERIFY(meterling.waitForFinished(20'000));
    QCOMPARE(meterling.exitStatus(), QProcess::NormalExit);
    QCOMPARE(meterling.exitCode(), 0);
    QCOMPARE(meterling.readAllStandardOutput(), line);
    QVERIFY(!QFile::exists(bin + QStringLiteral("/starts")));

    SqliteHistory history(database, log);
    // The range from 0 to 1e12 seconds takes in any real time, and the empty name selects the
    // default account.
    QCOMPARE(int(history.readings(Date{0}, Date{1e12}, QString()).size()), readings);
    // The flag counts as 0 or 1, the readings there before. With one stored, 2 > 1 means that the
    // input was kept; 1 > 1 is false, and the stored outcome needs no second look.
    if (!line.isEmpty() && readings > int(stored)) {
        // What came in is the shared outcome now, completed: the next --print prints it.
        const std::optional<Outcome> latest = SqliteOutcomeStore(history).latestOutcome(QString());
        QVERIFY(latest && latest->result.usage());
        // Holds for input without a whole reading behind it as well, where the time is present all
        // the same.
        QVERIFY(latest->wholeAt.has_value());
    }
}

void TestStatusLineCommand::figuresStayWithTheirFolder_data() {
    QTest::addColumn<QByteArray>("accounts"); // the setting's text, as the file holds it
    QTest::addColumn<QString>("configDir"); // CLAUDE_CONFIG_DIR under the home folder; null: unset
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("defaultSession"); // the session figure stored for the default account
    QTest::addColumn<int>("workSession");    // and for "work"; -1: none stored

    // The backslashes are part of the file's text: the value stands in quotes there, so the quotes
    // inside it have to be escaped.
    const QByteArray work = R"([{\"name\":\"work\",\"dir\":\"~/.claude-work\"}])";
    // No account follows this folder. Fable shows a dash although the default account has 3
    // percent stored, since that figure belongs to another login.
    QTest::newRow("another login, not followed: shown, not kept")
        << QByteArray() << ".claude-work" << QByteArray("S 97% · W 99% · F -\n") << 20 << -1;
    // The slash at the end makes no difference: this is the default account's folder, so its
    // session goes from 20 to 97 and its Fable figure is borrowed.
    QTest::newRow("the tool's own folder named")
        << QByteArray() << ".claude/" << QByteArray("S 97% · W 99% · F 3%\n") << 97 << -1;
    // The link leads to the folder of "work", which gets the 97 while the default account keeps
    // 20. Nothing was stored for "work" before, hence the dash for Fable.
    QTest::newRow("an account's folder through a link")
        << work << "link-to-work" << QByteArray("S 97% · W 99% · F -\n") << 20 << 97;
    // A null folder leaves the variable unset, which means the tool's own folder. An account
    // listed for that same folder shares the default account's figures, so nothing is kept under
    // the name "claude".
    QTest::newRow("the account of the tool's own folder keeps the default account's")
        << QByteArray(R"([{\"name\":\"claude\",\"dir\":\"~/.claude\"},)"
                      R"({\"name\":\"work\",\"dir\":\"~/.claude-work\"}])")
        << QString() << QByteArray("S 97% · W 99% · F 3%\n") << 97 << -1;
}

// A session of one login never puts its figures under another's name: they are kept for the
// account that follows the configuration folder Claude Code runs the command with, compared as
// folders, and only shown when none does.
void TestStatusLineCommand::figuresStayWithTheirFolder() {
    QFETCH(QByteArray, accounts);
    QFETCH(QString, configDir);
    QFETCH(QByteArray, line);
    QFETCH(int, defaultSession);
    QFETCH(int, workSession);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The folders really exist, as the link needs a target to be compared by.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".claude")));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".claude-work")));
    QVERIFY(QFile::link(home.filePath(QStringLiteral(".claude-work")),
                        home.filePath(QStringLiteral("link-to-work"))));
    QDir().mkpath(home.filePath(QStringLiteral("config/Meterling")));
    QFile settings(home.filePath(QStringLiteral("config/Meterling/Meterling.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Without accounts the setting is left out altogether rather than written as empty.
    settings.write("[General]\nshowBudget=false\n" +
                   (accounts.isEmpty() ? QByteArray() : "accounts=\"" + accounts + "\"\n"));
    settings.close();
    const QString database = home.filePath(QStringLiteral("state/Meterling/history.sqlite"));
    QuietLog log;
    const double now = double(nowSeconds());
    {
        SqliteHistory history(database, log);
        // Only the default account starts with a reading; 20 and 30 are far from the 97 and 99
        // sent later, so each figure shows its source.
        QVERIFY(SqliteOutcomeStore(history).storeOutcome(
            QString(),
            Outcome{UsageResult::ok(Usage{Limit{20, Date{now + 600}}, Limit{30, Date{now + 86400}},
                                          Limit{3, Date{now + 86400}}}),
                    Date{now - 100}}));
    }

    QProcess meterling;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    // 97 and 99 percent would be printed in red otherwise.
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    // Unset and empty are different here: a variable inherited from the surrounding environment
    // has to be removed for the row that tests the default folder.
    if (configDir.isNull())
        env.remove(QStringLiteral("CLAUDE_CONFIG_DIR"));
    else
        env.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), home.filePath(configDir));
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {QStringLiteral("--statusline")});
    QVERIFY(meterling.waitForStarted());
    meterling.write(
        windows(window("five_hour", 97, 3600) + ',' + window("seven_day", 99, 3 * 86400)));
    meterling.closeWriteChannel();
    QVERIFY(meterling.waitForFinished(20'000));
    QCOMPARE(meterling.exitCode(), 0);
    QCOMPARE(meterling.readAllStandardOutput(), line);

    SqliteHistory history(database, log);
    SqliteOutcomeStore outcomes(history);
    // An account without an outcome, with one that has no figures, or without a session figure
    // gives -1, which the table uses for "none stored".
    const auto session = [&outcomes](const QString& account) {
        const std::optional<Outcome> latest = outcomes.latestOutcome(account);
        return latest && latest->result.usage() && latest->result.usage()->session
                   ? int(latest->result.usage()->session->percent)
                   : -1;
    };
    QCOMPARE(session(QString()), defaultSession);
    QCOMPARE(session(QStringLiteral("work")), workSession);
    // Holds for every row, including the one where an account of that name is set up.
    QCOMPARE(session(QStringLiteral("claude")), -1);
}

QTEST_GUILESS_MAIN(TestStatusLineCommand)
#include "tst_statuslinecommand.moc"
