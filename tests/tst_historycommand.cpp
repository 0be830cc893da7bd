/*
 * Runs the built program as a child process with `--history` and checks its exit status, standard
 * output and standard error. Qt Test calls the setup once before the other tests; it writes a
 * shared history file through `SqliteHistory`, with times relative to one stored moment, and the
 * CSV and JSON tests derive their expected rows and times from that. The tests of read-only
 * behaviour make a folder of their own for each case, because they check what is left on disk
 * afterwards.
 */
#include "platform/linux/SqliteHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace meterling;

namespace {

// Drops every message, so a write that fails during setup shows only later, as missing rows.
class QuietLog : public Log {
public:
    void write(LogLevel, const QString&) override {}
};

struct Run {
    // The exit code, or -1 when the program did not start or did not finish in time.
    int status;
    QByteArray out;
    QByteArray err;
};

} // namespace

// `meterling --history` against a history file made here, through $XDG_STATE_HOME.
class TestHistoryCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void csvOfTheLastDays_data();
    void csvOfTheLastDays();
    void json();
    void badOptionsAreUsageErrors_data();
    void badOptionsAreUsageErrors();
    void onlyReads_data();
    void onlyReads();

private:
    // An empty `state` selects the shared folder.
    Run run(const QStringList& arguments, const QString& state = {});

    QTemporaryDir state_;
    // Whole seconds since 1970, taken once so that setup and expectations agree however long the
    // tests run.
    double now_ = 0;
};

Run TestHistoryCommand::run(const QStringList& arguments, const QString& state) {
    QProcess process;
    // The child inherits the whole environment; only the state folder is replaced, which keeps it
    // away from the user's real history.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.isEmpty() ? state_.path() : state);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(METERLING_BINARY), arguments);
    // No test expects -1, so a hang or a failed start fails the caller's status check.
    if (!process.waitForFinished(30'000))
        return {-1, {}, {}};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

void TestHistoryCommand::initTestCase() {
    QVERIFY(state_.isValid());
    QuietLog log;
    // Local, so the database is closed before any child process opens the file.
    SqliteHistory history(state_.filePath("Meterling/history.sqlite"), log);
    now_ = std::floor(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    // One reading 10 days ago, 6 days ago, an hour ago (no week, with a reset time).
    history.record(Date{now_ - 10 * 86400},
                   Usage{Limit{1, std::nullopt}, Limit{2, std::nullopt}, Limit{3, std::nullopt}},
                   QString());
    history.record(Date{now_ - 6 * 86400},
                   Usage{Limit{4, std::nullopt}, Limit{5, std::nullopt}, std::nullopt}, QString());
    // The half second tells truncation from rounding: the time must print as `now_ - 3601`, not
    // `now_ - 3600`.
    history.record(Date{now_ - 3600.5},
                   Usage{Limit{60, Date{now_ + 3600}}, std::nullopt, Limit{7, std::nullopt}},
                   QString());
    // Taken under a clock set two years ahead: still listed, last.
    history.record(Date{now_ + 730 * 86400},
                   Usage{Limit{8, std::nullopt}, std::nullopt, std::nullopt}, QString());
}

void TestHistoryCommand::csvOfTheLastDays_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("rows"); // the percents of each line after the header
    // Seven days leave out the reading of 10 days ago. A missing limit is an empty field: `60,,7`
    // has a session and a fable value but no week.
    QTest::newRow("default 7 days")
        << QStringList{"--history"} << QStringList{"4,5,", "60,,7", "8,,"};
    QTest::newRow("csv, 30 days") << QStringList{"--history", "--format=csv", "--days", "30"}
                                  << QStringList{"1,2,3", "4,5,", "60,,7", "8,,"};
    // Also shows that `--days` may come before `--history`.
    QTest::newRow("1 day") << QStringList{"--days", "1", "--history"}
                           << QStringList{"60,,7", "8,,"};
}

void TestHistoryCommand::csvOfTheLastDays() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, rows);
    const Run result = run(arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    // Skipping empty parts drops the piece after the final newline, so the size is the header plus
    // the rows.
    const QStringList lines = QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("time,session,week,fable"));
    // Returns from the test on a mismatch, which keeps the indexing below in range.
    QCOMPARE(lines.size(), rows.size() + 1);
    const QRegularExpression utc(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,)"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVERIFY2(utc.match(lines[i + 1]).hasMatch(), qPrintable(lines[i + 1]));
        // Everything after the time: `<time>,4,5,` gives `4,5,`.
        QCOMPARE(lines[i + 1].section(u',', 1), rows[i]);
    }
    // The last line is the reading from two years ahead, so the one before it is the reading of an
    // hour ago in every data row.
    const QDateTime last =
        QDateTime::fromString(lines[lines.size() - 2].section(u',', 0, 0), Qt::ISODate);
    QCOMPARE(last.toSecsSinceEpoch(), qint64(now_ - 3601)); // fractions dropped
}

void TestHistoryCommand::json() {
    const Run result = run({"--history", "--format", "json", "--days", "2"});
    QCOMPARE(result.status, 0);
    // Output that is not valid JSON gives an empty array and fails the size check.
    const QJsonArray array = QJsonDocument::fromJson(result.out).array();
    QCOMPARE(array.size(), 2);
    // Oldest first: the reading of an hour ago, then the one in the future.
    const QJsonObject reading = array[0].toObject();
    QCOMPARE(reading["session"].toInt(), 60);
    QCOMPARE(QDateTime::fromString(reading["sessionResetsAt"].toString(), Qt::ISODate)
                 .toSecsSinceEpoch(),
             qint64(now_ + 3600));
    // True only for an explicit null; a key left out would be undefined and fail, so absent limits
    // must still be written.
    QVERIFY(reading["week"].isNull());
    QVERIFY(reading["weekResetsAt"].isNull());
    QCOMPARE(reading["fable"].toInt(), 7);
    QVERIFY(reading["fableResetsAt"].isNull());
}

void TestHistoryCommand::badOptionsAreUsageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("days zero") << QStringList{"--history", "--days", "0"};
    QTest::newRow("days word") << QStringList{"--history", "--days", "week"};
    QTest::newRow("format") << QStringList{"--history", "--format", "xml"};
    QTest::newRow("days without history") << QStringList{"--days", "3"};
}

void TestHistoryCommand::badOptionsAreUsageErrors() {
    QFETCH(QStringList, arguments);
    const Run result = run(arguments);
    // Status 2 sets a usage error apart from the 1 of an unreadable history.
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QByteArray());
    QVERIFY(result.err.startsWith("meterling: "));
}

void TestHistoryCommand::onlyReads_data() {
    QTest::addColumn<QByteArray>("file"); // the history file's bytes; "none" for no file
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err"); // the start of standard error
    QTest::newRow("no history yet")
        << QByteArray("none") << 0 << QByteArray("time,session,week,fable\n") << QByteArray();
    QTest::newRow("not a database")
        << QByteArray(8192, 'x') << 1 << QByteArray("time,session,week,fable\n")
        << QByteArray("meterling: cannot read the history ");
    // SQLite itself opens a file of zero length as an empty database, yet the command must report
    // it as unreadable.
    QTest::newRow("empty file") << QByteArray() << 1 << QByteArray("time,session,week,fable\n")
                                << QByteArray("meterling: cannot read the history ");
}

// --history makes, upgrades, moves and writes nothing: a missing file stays missing, a damaged
// one stays where and as it is, and says so with status 1.
void TestHistoryCommand::onlyReads() {
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString folder = state.filePath(QStringLiteral("Meterling"));
    const QString path = folder + QStringLiteral("/history.sqlite");
    if (file != "none") {
        QVERIFY(QDir().mkpath(folder));
        QFile made(path);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write(file);
    }
    const Run result = run({"--history"}, state.path());
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    // Every string starts with an empty one, so the second half is what demands silence when no
    // error is expected.
    QVERIFY2(result.err.startsWith(err) && (err.isEmpty() == result.err.isEmpty()),
             result.err.constData());
    const QStringList left = QDir(state.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // With no history, not even the `Meterling` folder may appear.
    QCOMPARE(left, file == "none" ? QStringList() : QStringList{QStringLiteral("Meterling")});
    if (file != "none") {
        // The exact list also rules out a `-wal`, a `-shm` or a renamed copy beside the file.
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 QStringList{QStringLiteral("history.sqlite")});
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), file);
    }
}

// Needs no display: this main creates a `QCoreApplication`.
QTEST_GUILESS_MAIN(TestHistoryCommand)
#include "tst_historycommand.moc"
