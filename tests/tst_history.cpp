#include "platform/linux/SqliteAlertLedger.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SqliteOutcomeStore.h"
#include "platform/linux/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace meterling;

namespace {

// The ledger keys of the default account's session and week.
const AlertKey sessionAlerts{QString(), LimitKind::session, QString()};
const AlertKey weekAlerts{QString(), LimitKind::week, QString()};

// 2026-12-15 09:00:00 UTC.
constexpr double nine = 1'797'325'200;
constexpr double day = 86400;

// Keeps the messages; counts the errors.
class ListLog : public Log {
public:
    QStringList lines;
    int errors = 0;
    void write(LogLevel level, const QString& message) override {
        lines << message;
        if (level == LogLevel::error)
            ++errors;
    }
};

Usage usage(qint64 session, std::optional<double> sessionReset = std::nullopt) {
    return Usage{Limit{session, sessionReset ? std::optional(Date{*sessionReset}) : std::nullopt},
                 Limit{40, Date{nine + 3 * day}}, std::nullopt};
}

// Runs `body` in `count` child processes at once; true when every one exited with 0.
bool inChildren(int count, const std::function<int(int)>& body) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body(i));
        if (pid < 0)
            return false;
        children.push_back(pid);
    }
    bool ok = true;
    for (const pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// Runs `body` in a child process without root's power to ignore file modes (as "nobody" when
// the test runs as root); true when it exited with 0.
bool unprivileged(const std::function<int()>& body) {
    return inChildren(1, [&](int) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                return 99;
        }
        return body();
    });
}

// A pragma read (or run: wal_checkpoint) on a connection of its own.
QString pragma(const QString& path, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* statement = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, (QByteArray("PRAGMA ") + name).constData(), -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// What is wrong with the claims of `claimants` processes, each of which wrote the numbers it
// won, a line each, to `prefix` followed by its own number: a file that cannot be read, and
// each number below `items` that not exactly one of them won. Empty when all is well.
QStringList claimFaults(const QString& prefix, int claimants, int items) {
    QStringList faults;
    std::vector<int> wins(static_cast<std::size_t>(items), 0);
    for (int claimant = 0; claimant < claimants; ++claimant) {
        QFile in(prefix + QString::number(claimant));
        if (!in.open(QIODevice::ReadOnly)) {
            faults << QStringLiteral("unreadable: ") + in.fileName();
            continue;
        }
        for (const QByteArray& line : in.readAll().split('\n')) {
            const int item = line.toInt();
            if (line.isEmpty())
                continue;
            if (item >= 0 && item < items)
                ++wins[static_cast<std::size_t>(item)];
            else
                faults << QStringLiteral("out of range: ") + QString::fromUtf8(line);
        }
    }
    for (int item = 0; item < items; ++item) {
        if (wins[static_cast<std::size_t>(item)] != 1)
            faults << QStringLiteral("%1 won %2 times")
                          .arg(item)
                          .arg(wins[static_cast<std::size_t>(item)]);
    }
    return faults;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void init();
    void recordsAndReadsBack();
    void dropsReadingsOlderThan400Days();
    void concurrentWritersLoseNothing();
    void corruptFileIsMovedAside_data();
    void corruptFileIsMovedAside();
    void unwritableFolderIsLoggedOnce();
    void readOnlyFileStillReads();
    void claimsEachAlertOnce();
    void oneProcessWinsEachAlert();
    void pathFollowsXdgStateHome();
    void keepsTheNewestOutcome();
    void keepsTheNewestBehaviors();
    void oneProcessClaimsEachScan();
    void readOnlyFileOfVersion2HasNoBehaviors();
    void upgradesAVersion1File();
    void wrongClockKeepsTheHistory_data();
    void wrongClockKeepsTheHistory();
    void lockedDatabaseKeepsReadingsForLater();
    void ownWritersWaitForEachOther();
    void closingSaysWhatWasNotWritten();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestHistory::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Open to the unprivileged child processes below.
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther));
    path_ = dir_->filePath(QStringLiteral("state/Meterling/history.sqlite"));
}

void TestHistory::recordsAndReadsBack() {
    ListLog log;
    {
        SqliteHistory history(path_, log);
        QVERIFY(history.database().isOpen());
        history.record(Date{nine}, usage(42, nine + 11250.25), QString());
        history.record(Date{nine + 150.5},
                       Usage{std::nullopt, Limit{-3, std::nullopt}, Limit{3, Date{nine + 5 * day}}},
                       QString());
        history.record(Date{nine + 300}, usage(44), QString());
    }
    SqliteHistory again(path_, log);
    const std::vector<Reading> all = again.readings(Date{nine}, Date{nine + 300}, QString());
    QCOMPARE(all.size(), std::size_t(3));
    QCOMPARE(all[0], (Reading{Date{nine}, Limit{42, Date{nine + 11250.25}},
                              Limit{40, Date{nine + 3 * day}}, std::nullopt}));
    QCOMPARE(all[1], (Reading{Date{nine + 150.5}, std::nullopt, Limit{-3, std::nullopt},
                              Limit{3, Date{nine + 5 * day}}}));
    QCOMPARE(all[2].session, (std::optional<Limit>(Limit{44, std::nullopt})));
    // Both ends are inclusive; outside them nothing.
    QCOMPARE(again.readings(Date{nine + 150.5}, Date{nine + 150.5}, QString()).size(),
             std::size_t(1));
    QVERIFY(again.readings(Date{nine + 301}, Date{nine + day}, QString()).empty());
    QCOMPARE(log.errors, 0);
    QCOMPARE(pragma(path_, "user_version"), QString::number(SqliteDatabase::schemaVersion));
    QCOMPARE(pragma(path_, "journal_mode"), QStringLiteral("wal"));
}

void TestHistory::dropsReadingsOlderThan400Days() {
    ListLog log;
    SqliteHistory history(path_, log);
    history.record(Date{nine - 401 * day}, usage(1), QString());
    history.record(Date{nine - 399 * day}, usage(2), QString());
    history.record(Date{nine}, usage(3), QString());
    const std::vector<Reading> kept = history.readings(Date{0}, Date{nine}, QString());
    QCOMPARE(kept.size(), std::size_t(2));
    QCOMPARE(kept[0].session->percent, 2);
    QCOMPARE(kept[1].session->percent, 3);
}

// A tray, a --watch and several --print write at once: every row arrives, nobody sees
// "database is locked".
void TestHistory::concurrentWritersLoseNothing() {
    constexpr int writers = 6, rows = 150;
    const QString path = path_;
    QVERIFY(inChildren(writers, [path](int writer) {
        ListLog log;
        SqliteHistory history(path, log);
        for (int i = 0; i < rows; ++i)
            history.record(Date{nine + writer * 1000 + i}, usage(writer), QString());
        for (const QString& line : log.lines)
            std::fprintf(stderr, "writer %d: %s\n", writer, qPrintable(line));
        return log.errors == 0 ? 0 : 1;
    }));
    ListLog log;
    SqliteHistory history(path_, log);
    const std::vector<Reading> all = history.readings(Date{0}, Date{nine + day}, QString());
    QCOMPARE(all.size(), std::size_t(writers * rows));
    for (std::size_t i = 1; i < all.size(); ++i)
        QVERIFY(all[i - 1].at.secondsSince1970 <= all[i].at.secondsSince1970);
}

void TestHistory::corruptFileIsMovedAside_data() {
    QTest::addColumn<bool>("damageInside"); // else: not a database at all
    QTest::newRow("not a database") << false;
    QTest::newRow("damaged pages") << true;
}

void TestHistory::corruptFileIsMovedAside() {
    QFETCH(bool, damageInside);
    ListLog log;
    QByteArray original;
    if (damageInside) {
        {
            SqliteHistory history(path_, log);
            for (int i = 0; i < 3000; ++i)
                history.record(Date{nine + i}, usage(i % 100), QString());
        }
        // Fold the log back in, then overwrite everything past the first page.
        QCOMPARE(pragma(path_, "wal_checkpoint"), QStringLiteral("0"));
        QFile file(path_);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 16384);
        file.seek(4096);
        file.write(QByteArray(int(file.size()) - 4096, '\x5a'));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path_).absolutePath()));
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("this is not an SQLite database, only some text\n").repeated(200));
    }
    {
        QFile file(path_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        original = file.readAll();
    }

    SqliteHistory history(path_, log);
    history.readings(Date{0}, Date{nine + day}, QString());
    history.record(Date{nine + day}, usage(7), QString());
    QVERIFY2(history.readings(Date{0}, Date{nine + 2 * day}, QString()).size() == 1,
             qPrintable(log.lines.join(u'\n')));

    // The damaged file, and beside it any -wal and -shm of its own.
    QStringList aside = QDir(QFileInfo(path_).absolutePath())
                            .entryList({QStringLiteral("history.sqlite.corrupt-*")}, QDir::Files);
    aside.removeIf(
        [](const QString& name) { return name.endsWith(u"-wal") || name.endsWith(u"-shm"); });
    QCOMPARE(aside.size(), 1);
    QFile moved(QFileInfo(path_).absolutePath() + u'/' + aside.first());
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), original);
    QCOMPARE(log.errors, 1);
    QVERIFY2(log.lines.last().contains(u"moved it to"), qPrintable(log.lines.join(u'\n')));
}

// A folder that cannot be written: nothing stored, nothing read, one log line, no crash.
void TestHistory::unwritableFolderIsLoggedOnce() {
    const QString folder = dir_->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther));
    const QString path = folder + QStringLiteral("/Meterling/history.sqlite");
    QVERIFY(unprivileged([path] {
        ListLog log;
        SqliteHistory history(path, log);
        for (int i = 0; i < 5; ++i)
            history.record(Date{nine + i}, usage(i), QString());
        const bool empty = history.readings(Date{0}, Date{nine + day}, QString()).empty();
        // Alerts are still given, once each, while the ledger cannot be stored.
        SqliteAlertLedger ledger(history.database());
        const bool claims = ledger.claimAlert(sessionAlerts, Date{nine}, 80) &&
                            !ledger.claimAlert(sessionAlerts, Date{nine}, 80) &&
                            ledger.lastAlertedWindow(sessionAlerts) == Date{nine};
        std::fprintf(stderr, "%s\n", qPrintable(log.lines.join(u'\n')));
        return !history.database().isOpen() && empty && claims && log.errors == 1 ? 0 : 1;
    }));
}

// The file itself is read-only (say, a full disk's or a copied backup's): reads go on, each
// failed write is not logged again.
void TestHistory::readOnlyFileStillReads() {
    {
        ListLog log;
        SqliteHistory history(path_, log);
        history.record(Date{nine}, usage(10), QString());
    }
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadOther));
    for (const char* companion : {"-wal", "-shm"}) {
        const QString file = path_ + QString::fromLatin1(companion);
        if (QFile::exists(file))
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadOther | QFile::WriteOther));
    }
    QVERIFY(QFile::setPermissions(QFileInfo(path_).absolutePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    const QString path = path_;
    QVERIFY(unprivileged([path] {
        ListLog log;
        SqliteHistory history(path, log);
        // Reads in between work, and must not make the next failed write look new.
        history.record(Date{nine + 150}, usage(11), QString());
        history.readings(Date{0}, Date{nine + day}, QString());
        history.record(Date{nine + 300}, usage(12), QString());
        const std::vector<Reading> read = history.readings(Date{0}, Date{nine + day}, QString());
        std::fprintf(stderr, "%s\n", qPrintable(log.lines.join(u'\n')));
        return read.size() == 1 && log.errors == 1 ? 0 : 1;
    }));
}

void TestHistory::claimsEachAlertOnce() {
    ListLog log;
    SqliteHistory history(path_, log);
    SqliteAlertLedger ledger(history.database());
    QVERIFY(!ledger.lastAlertedWindow(sessionAlerts));
    QVERIFY(ledger.claimAlert(sessionAlerts, Date{nine}, 80));
    QVERIFY(!ledger.claimAlert(sessionAlerts, Date{nine}, 80));
    QVERIFY(ledger.claimAlert(sessionAlerts, Date{nine}, 90));
    QVERIFY(ledger.claimAlert(sessionAlerts, Date{nine + 18000}, 80)); // the next window
    QVERIFY(ledger.claimAlert(weekAlerts, Date{nine}, 80));            // another limit
    QVERIFY(ledger.claimAlert(sessionAlerts, Date{nine - 18000}, 0));  // an older window, later
    QCOMPARE(ledger.lastAlertedWindow(sessionAlerts), std::optional(Date{nine + 18000}));
    QCOMPARE(ledger.lastAlertedWindow(weekAlerts), std::optional(Date{nine}));
    // Across restarts.
    SqliteHistory again(path_, log);
    QVERIFY(!SqliteAlertLedger(again.database()).claimAlert(sessionAlerts, Date{nine}, 90));
    QCOMPARE(log.errors, 0);
}

void TestHistory::oneProcessWinsEachAlert() {
    constexpr int claimants = 4, alerts = 60;
    const QString path = path_;
    const QString winners = dir_->filePath(QStringLiteral("winners-"));
    { // Made first, so that the race is on the claims and not on making the file.
        ListLog log;
        SqliteHistory made(path_, log);
    }
    QVERIFY(inChildren(claimants, [&](int claimant) {
        ListLog log;
        SqliteHistory history(path, log);
        SqliteAlertLedger ledger(history.database());
        QFile out(winners + QString::number(claimant));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (int threshold = 0; threshold < alerts; ++threshold) {
            if (ledger.claimAlert(sessionAlerts, Date{nine}, threshold))
                out.write(QByteArray::number(threshold) + '\n');
        }
        return log.errors == 0 ? 0 : 1;
    }));
    QCOMPARE(claimFaults(winners, claimants, alerts), QStringList());
}

void TestHistory::pathFollowsXdgStateHome() {
    const QByteArray savedState = qgetenv("XDG_STATE_HOME"), savedHome = qgetenv("HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state");
    QCOMPARE(historyDatabasePath(), QStringLiteral("/tmp/state/Meterling/history.sqlite"));
    qputenv("XDG_STATE_HOME", "");
    qputenv("HOME", "/home/someone");
    QCOMPARE(historyDatabasePath(),
             QStringLiteral("/home/someone/.local/state/Meterling/history.sqlite"));
    qputenv("XDG_STATE_HOME", savedState);
    qputenv("HOME", savedHome);
}

void TestHistory::keepsTheNewestOutcome() {
    ListLog log;
    SqliteHistory history(path_, log);
    SqliteOutcomeStore outcomes(history);
    QVERIFY(!outcomes.latestOutcome(QString()));
    const Outcome ok{UsageResult::ok(usage(42, nine + 3600.5)), Date{nine}};
    QVERIFY(outcomes.storeOutcome(QString(), ok));
    QCOMPARE(outcomes.latestOutcome(QString()), std::optional(ok));
    // An ok outcome is a reading of the history too; the others are not.
    QVERIFY(outcomes.storeOutcome(QString(), Outcome{UsageResult::signedOut(), Date{nine + 150}}));
    QCOMPARE(outcomes.latestOutcome(QString()),
             std::optional(Outcome{UsageResult::signedOut(), Date{nine + 150}}));
    QCOMPARE(history.readings(Date{0}, Date{nine + day}, QString()).size(), std::size_t(1));
    // Each account has its own.
    QVERIFY(
        outcomes.storeOutcome(QStringLiteral("work"), Outcome{UsageResult::failed(), Date{nine}}));
    QCOMPARE(outcomes.latestOutcome(QStringLiteral("work"))->result, UsageResult::failed());
    QCOMPARE(outcomes.latestOutcome(QString())->result, UsageResult::signedOut());
    // A row this version cannot read is no outcome (a later version's kind, say).
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "UPDATE outcome SET kind = 'throttled' WHERE account = '';"
                              "UPDATE outcome SET kind = 'ok', usage = '{\"session\":7}' "
                              "WHERE account = 'work'",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    QVERIFY(!outcomes.latestOutcome(QString()));
    QVERIFY(!outcomes.latestOutcome(QStringLiteral("work")));
    QCOMPARE(log.errors, 0);
}

// Each account's report of what uses its limits is kept beside its outcome, which a new one
// replaces without it; a scan is claimed once, until the report or the claim is older than the
// age asked for.
void TestHistory::keepsTheNewestBehaviors() {
    constexpr double hour = 3600;
    ListLog log;
    SqliteHistory history(path_, log);
    SqliteOutcomeStore outcomes(history);
    QVERIFY(outcomes.behaviorsDue(QString(), Date{nine}, hour));
    QVERIFY(!outcomes.behaviorsDue(QString(), Date{nine}, 0));
    QVERIFY(outcomes.claimBehaviors(QString(), Date{nine}, hour));
    QVERIFY(!outcomes.claimBehaviors(QString(), Date{nine + 600}, hour));
    QVERIFY(!outcomes.behaviorsDue(QString(), Date{nine + 600}, hour));
    QVERIFY(outcomes.claimBehaviors(QStringLiteral("work"), Date{nine + 600}, hour));

    const Outcome ok{UsageResult::ok(usage(42)), Date{nine}};
    QVERIFY(outcomes.storeOutcome(QString(), ok));
    // A claim is no report.
    QVERIFY(!outcomes.latestOutcome(QString())->behaviors);
    BehaviorsWindow week;
    week.requestCount = 1480;
    week.behaviors = {{"long_context", 31, 402}};
    week.recommendations = {{"long_context", 31, "Start fresh", "run /clear"}};
    week.mcpServers = {{"github", 2}};
    const BehaviorsReport report{Behaviors{std::nullopt, week}, Date{nine + 20}};
    QVERIFY(outcomes.storeBehaviors(QString(), report));
    QCOMPARE(outcomes.latestOutcome(QString())->behaviors, std::optional(report));
    QVERIFY(outcomes.storeOutcome(QString(), Outcome{UsageResult::failed(), Date{nine + 150}}));
    QCOMPARE(outcomes.latestOutcome(QString())->behaviors, std::optional(report));
    QCOMPARE(outcomes.latestOutcomes().size(), std::size_t(1));
    QCOMPARE(outcomes.latestOutcomes().front().second.behaviors, std::optional(report));
    // Due an hour after the report, not after the claim before it.
    QVERIFY(!outcomes.behaviorsDue(QString(), Date{nine + hour + 10}, hour));
    QVERIFY(outcomes.behaviorsDue(QString(), Date{nine + hour + 30}, hour));
    // A report this version cannot read is none; the outcome still reads.
    for (const char* unreadable : {"not json", "{\"week\":5}"}) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
        sqlite3_stmt* update = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "UPDATE behaviors SET report = ?", -1, &update, nullptr),
                 SQLITE_OK);
        sqlite3_bind_text(update, 1, unreadable, -1, SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(db);
        const std::optional<Outcome> latest = outcomes.latestOutcome(QString());
        QVERIFY(latest);
        QCOMPARE(latest->result, UsageResult::failed());
        QVERIFY(!latest->behaviors);
    }
    QCOMPARE(log.errors, 0);
}

// Of several processes that claim the same scans at once, one gets each.
void TestHistory::oneProcessClaimsEachScan() {
    constexpr int claimants = 4, accounts = 40;
    const QString path = path_;
    const QString winners = dir_->filePath(QStringLiteral("winners-"));
    {
        ListLog log;
        SqliteHistory made(path_, log);
    }
    QVERIFY(inChildren(claimants, [&](int claimant) {
        ListLog log;
        SqliteHistory history(path, log);
        SqliteOutcomeStore outcomes(history);
        QFile out(winners + QString::number(claimant));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (int account = 0; account < accounts; ++account) {
            if (outcomes.claimBehaviors(QString::number(account), Date{nine}, 3600))
                out.write(QByteArray::number(account) + '\n');
        }
        return log.errors == 0 ? 0 : 1;
    }));
    QCOMPARE(claimFaults(winners, claimants, accounts), QStringList());
}

// A file that no version with the behaviors table has opened yet, read by a read-only
// connection (the history window of a newer version beside an older tray): its outcomes read,
// without reports and without a failure.
void TestHistory::readOnlyFileOfVersion2HasNoBehaviors() {
    {
        ListLog log;
        SqliteHistory history(path_, log);
        QVERIFY(SqliteOutcomeStore(history).storeOutcome(
            QString(), Outcome{UsageResult::ok(usage(42)), Date{nine}}));
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "DROP TABLE behaviors; PRAGMA user_version = 2", nullptr, nullptr,
                          nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    ListLog log;
    SqliteHistory history(path_, log, SqliteDatabase::Mode::readOnly);
    SqliteOutcomeStore outcomes(history);
    const std::optional<Outcome> latest = outcomes.latestOutcome(QString());
    QVERIFY(latest);
    QCOMPARE(latest->result.usage()->session->percent, 42);
    QVERIFY(!latest->behaviors);
    QVERIFY(!outcomes.behaviorsDue(QString(), Date{nine}, 3600));
    QCOMPARE(log.errors, 0);
}

// A file written by the first version (tests/fixtures/history-v1.sqlite: two days of readings
// every 150 s and two alert claims) opens with every row, and is upgraded in place.
void TestHistory::upgradesAVersion1File() {
    QVERIFY(QDir().mkpath(QFileInfo(path_).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(METERLING_FIXTURES "/history-v1.sqlite"), path_));
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(pragma(path_, "user_version"), QStringLiteral("1"));
    ListLog log;
    SqliteHistory history(path_, log);
    SqliteAlertLedger ledger(history.database());
    const double start = 1'796'083'200; // 2026-12-01T00:00:00Z
    const std::vector<Reading> all = history.readings(Date{0}, Date{start + 10 * day}, QString());
    QCOMPARE(all.size(), std::size_t(1152));
    QCOMPARE(all.front().at, Date{start});
    QCOMPARE(all.front().session, std::optional(Limit{0, Date{start + 120 * 150}}));
    QCOMPARE(all.back().at, Date{start + 1151 * 150});
    QCOMPARE(all.back().fable, std::optional(Limit{3, std::nullopt}));
    QCOMPARE(ledger.lastAlertedWindow(sessionAlerts), std::optional(Date{start + 18000}));
    QVERIFY(!ledger.claimAlert(weekAlerts, Date{start + 7 * day}, 95));
    QCOMPARE(pragma(path_, "user_version"), QString::number(SqliteDatabase::schemaVersion));
    SqliteOutcomeStore outcomes(history);
    QVERIFY(outcomes.storeOutcome(QString(), Outcome{UsageResult::failed(), Date{start + day}}));
    QVERIFY(outcomes.claimBehaviors(QString(), Date{start + day}, 3600));
    QVERIFY(outcomes.storeBehaviors(QString(), BehaviorsReport{Behaviors{}, Date{start + day}}));
    QCOMPARE(pragma(path_, "integrity_check"), QStringLiteral("ok"));
    QCOMPARE(log.errors, 0);
}

void TestHistory::wrongClockKeepsTheHistory_data() {
    QTest::addColumn<double>("clock");  // when the reading is taken
    QTest::addColumn<double>("resets"); // the reset time the tool reports with it
    QTest::addColumn<int>("kept");      // of the readings of 399, 300 and 1 days ago
    QTest::newRow("right clock") << nine << nine + 3600 << 3;
    QTest::newRow("right clock, a year on") << nine + 200 * day << nine + 200 * day + 3600 << 1;
    QTest::newRow("clock two years ahead") << nine + 730 * day << nine + 3600 << 3;
    QTest::newRow("clock ahead, reset passed") << nine + 730 * day << nine - 3600 << 3;
    QTest::newRow("clock behind") << nine - 30 * day << nine + 3600 << 3;
}

// Readings go after 400 days by the tool's own reset times as much as by the clock: a clock set
// far ahead never removes what a right one keeps.
void TestHistory::wrongClockKeepsTheHistory() {
    QFETCH(double, clock);
    QFETCH(double, resets);
    QFETCH(int, kept);
    ListLog log;
    {
        SqliteHistory history(path_, log);
        for (const double daysAgo : {399.0, 300.0, 1.0})
            history.record(Date{nine - daysAgo * day}, usage(int(daysAgo), nine - daysAgo * day),
                           QString());
    }
    SqliteHistory history(path_, log);
    history.record(Date{clock}, Usage{Limit{5, Date{resets}}, std::nullopt, std::nullopt},
                   QString());
    const std::vector<Reading> all = history.readings(Date{0}, Date{1e12}, QString());
    QCOMPARE(int(all.size()) - 1, kept);
    // The new one is kept, in the future or not.
    QVERIFY(std::any_of(all.begin(), all.end(),
                        [clock](const Reading& reading) { return reading.at == Date{clock}; }));
}

// Another program holds the database in a write transaction (a sqlite3 shell, a database
// browser): a write gives up quickly, says so once, and the readings reach the file with the
// first write after it lets go.
void TestHistory::lockedDatabaseKeepsReadingsForLater() {
    ListLog log;
    SqliteHistory history(path_, log);
    history.record(Date{nine}, usage(1), QString());
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path_).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO alert VALUES ('x', 0, 0)", nullptr,
                          nullptr, nullptr),
             SQLITE_OK);
    history.record(Date{nine + 150}, usage(2), QString());
    QVERIFY(!SqliteOutcomeStore(history).storeOutcome(
        QString(), Outcome{UsageResult::ok(usage(3)), Date{nine + 300}}));
    QCOMPARE(history.readings(Date{0}, Date{nine + day}, QString()).size(),
             std::size_t(1)); // reads go on
    QCOMPARE(log.errors, 1);
    QVERIFY2(log.lines.last().contains(u"locked by another program"), qPrintable(log.lines.last()));
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    history.record(Date{nine + 450}, usage(4), QString());
    const std::vector<Reading> all = history.readings(Date{0}, Date{nine + day}, QString());
    QCOMPARE(all.size(), std::size_t(4));
    QCOMPARE(all[2].session->percent, 3);
    QCOMPARE(log.errors, 1);
}

// Another Meterling writes for longer than a foreign program is waited for (a slow disk, a busy
// machine): this one waits its turn instead of keeping its reading back and saying the database
// is locked.
void TestHistory::ownWritersWaitForEachOther() {
    ListLog log;
    SqliteHistory history(path_, log);
    int held[2];
    QCOMPARE(::pipe(held), 0);
    const QString path = path_;
    const pid_t writer = fork();
    if (writer == 0) {
        // As a writer of Meterling's does, holding both for a second.
        const int turn = ::open(QFile::encodeName(databaseWritersLockPath(path)).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        sqlite3* db = nullptr;
        if (turn < 0 || ::flock(turn, LOCK_EX) != 0 ||
            sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO alert VALUES ('x', 0, 0)", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        if (::write(held[1], "h", 1) != 1)
            _exit(1);
        ::usleep(1'000'000);
        _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
    }
    QVERIFY(writer > 0);
    ::close(held[1]);
    char byte = 0;
    QCOMPARE(::read(held[0], &byte, 1), ssize_t(1));
    ::close(held[0]);
    history.record(Date{nine}, usage(1), QString());
    int status = 0;
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY2(log.errors == 0, qPrintable(log.lines.join(u'\n')));
    SqliteHistory again(path_, log);
    QCOMPARE(again.readings(Date{0}, Date{nine + day}, QString()).size(), std::size_t(1));
}

// A process that ends while a foreign program still holds the database (a --print, say) cannot
// keep its readings for a later write: it says how many it could not write.
void TestHistory::closingSaysWhatWasNotWritten() {
    ListLog log;
    sqlite3* other = nullptr;
    {
        SqliteHistory history(path_, log);
        history.record(Date{nine}, usage(1), QString());
        QCOMPARE(sqlite3_open(QFile::encodeName(path_).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO alert VALUES ('x', 0, 0)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        history.record(Date{nine + 150}, usage(2), QString());
        history.record(Date{nine + 300}, usage(3), QString());
    }
    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    QCOMPARE(log.errors, 2);
    QVERIFY2(log.lines.last().contains(u"2 readings were not written"),
             qPrintable(log.lines.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
