// Notifications end to end: the controller's outcomes through the alerter and the D-Bus client
// to a notification service on a private session bus that records every call.

#include "app/Alerter.h"
#include "fakes/ControllerRig.h"
#include "platform/dbus/DesktopNotifications.h"
#include "platform/linux/NotificationIdFile.h"
#include "platform/linux/SqliteAlertLedger.h"
#include "platform/linux/SqliteDatabase.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

using namespace meterling;
using namespace meterling::fakes;

namespace {

// 2025-06-15 14:00:00 UTC; the test runs in UTC.
constexpr double twoPM = 1'749'996'000;
constexpr double hour = 3600;

// The notification service: answers as a notification daemon does and records each call as
// "notify #<replaces_id> <summary> | <body>" or "close #<id>".
class RecordingService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList calls;
    QStringList wrongFields;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls << QStringLiteral("notify #%1 %2 | %3").arg(replacesId).arg(summary, body);
        if (appName != u"Meterling" || appIcon != u"org.meterling.Meterling" ||
            !actions.isEmpty() || expireTimeout != -1 ||
            hints.value(QStringLiteral("desktop-entry")).toString() != u"org.meterling.Meterling")
            wrongFields << summary;
        return replacesId != 0 ? replacesId : ++lastId_;
    }
    void CloseNotification(uint id) { calls << QStringLiteral("close #%1").arg(id); }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint lastId_ = 0;
};

// A session bus of the test's own, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (daemon_.waitForReadyRead(10'000))
            address = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    /// A new connection to the bus, as another process would have.
    QDBusConnection connect() {
        // Names are never reused: a name still known to Qt would give back its old connection.
        static int connections = 0;
        return QDBusConnection::connectToBus(address, QStringLiteral("c%1").arg(++connections));
    }

    QString address;

private:
    QProcess daemon_;
};

// One Meterling process: a controller on fakes, with the alerter, the D-Bus client on its own
// connection and its own connection to the shared history file, which holds the alert ledger;
// the ids of the notifications shown are kept in `idFile`, also shared.
struct Process {
    ControllerRig rig{1};
    SqliteDatabase database;
    SqliteAlertLedger ledger{database};
    DesktopNotifications notifier;
    Alerter alerter;

    Process(PrivateBus& bus, const QString& ledgerFile, const QString& idFile, Date now)
        : database(ledgerFile, rig.log),
          notifier(rig.log, bus.connect(), std::make_unique<NotificationIdFile>(idFile, rig.log)),
          alerter(rig.make(), rig.settings, notifier, &ledger, rig.log) {
        rig.clock.current = now;
        rig.delegate->applicationDidFinishLaunching();
    }
    // Until every answer of the service has come back.
    bool settled() const { return notifier.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }

    void apply(const UsageResult& result) {
        if (rig.fetcher.pending.empty())
            rig.delegate->tick();
        rig.fetcher.complete(result);
    }
};

// "S85@2 W81@50": a reading with the session at 85% resetting 2 hours after 14:00, the week at
// 81% resetting 50 hours after; a limit not named reads 10%, the session resetting at 16:00
// and the week 100 hours after 14:00.
UsageResult reading(const QString& step) {
    Usage usage{Limit{10, Date{twoPM + 2 * hour}}, Limit{10, Date{twoPM + 100 * hour}},
                std::nullopt};
    for (const QString& token : step.split(u' ')) {
        const QStringList parts = token.mid(1).split(u'@');
        const Limit limit{parts[0].toInt(), Date{twoPM + parts[1].toDouble() * hour}};
        (token.startsWith(u'S') ? usage.session : usage.week) = limit;
    }
    return UsageResult::ok(usage);
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void init();
    void scenarios_data();
    void scenarios();
    void twoProcessesAtOnce();
    void noServiceIsLoggedOnce();
    void noBusIsLoggedOnce();
    void eachAccountOnItsOwn();
    void everyWeeklyLimit();
    void theDefaultFoldersAccountKeepsItsClaims();
    void alertsNameWhatUsesTheLimits();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString ledgerFile_;
    QString idFile_;
};

void TestNotifications::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ledgerFile_ = dir_->filePath(QStringLiteral("alerts.sqlite"));
    idFile_ = dir_->filePath(QStringLiteral("runtime/Meterling/notifications"));
}

void TestNotifications::scenarios_data() {
    // Each step: what happens, " => ", then the calls the service records for it, split by
    // " ;; ". A step is a reading (see reading()), "+N" (N hours pass), "notFound",
    // "signedOut", "failed", "off"/"on" (the "notify" setting), "notifyAt=<text>" or "restart".
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("crossing 80 then 95") << QStringList{
        "S79@2 => ",
        "S82@2 => notify #0 Session at 82% | Resets in 2h 0m",
        "S96@2 => notify #1 Session at 96% | Resets in 2h 0m",
    };
    QTest::newRow("several at once") << QStringList{
        "S97@2 => notify #0 Session at 97% | Resets in 2h 0m",
        "S99@2 => ",
    };
    QTest::newRow("staying above") << QStringList{
        "S85@2 => notify #0 Session at 85% | Resets in 2h 0m",
        "S90@2 => ",
        "S88@2 => ",
    };
    QTest::newRow("a new window") << QStringList{
        "S85@2 => notify #0 Session at 85% | Resets in 2h 0m",
        "+3 => ",
        "S3@7 => notify #1 Session limit reset | Now 3% · resets in 4h 0m",
        "S4@7 => ",
    };
    // The tool may go on reporting a reset time after it has passed.
    QTest::newRow("the old reset time still read after it passed") << QStringList{
        "S85@2 => notify #0 Session at 85% | Resets in 2h 0m",
        "+3 => ",
        "S97@2 => notify #1 Session limit reset | ",
        "S3@7 => ",
    };
    QTest::newRow("each limit replaces its own") << QStringList{
        "S85@2 => notify #0 Session at 85% | Resets in 2h 0m",
        "S86@2 W81@50 => notify #0 Week at 81% | Resets in 2d 2h",
        "S96@2 W82@50 => notify #1 Session at 96% | Resets in 2h 0m",
    };
    // The restarted process replaces the notification the one before it gave.
    QTest::newRow("a restart mid-window") << QStringList{
        "S85@2 => notify #0 Session at 85% | Resets in 2h 0m",
        "restart => ",
        "S88@2 => ",
        "S96@2 => notify #1 Session at 96% | Resets in 2h 0m",
    };
    QTest::newRow("a restart, then the reset") << QStringList{
        "S85@2 W81@50 => notify #0 Session at 85% | Resets in 2h 0m ;; "
        "notify #0 Week at 81% | Resets in 2d 2h",
        "restart => ",
        "+3 => ",
        "S3@7 W82@50 => notify #1 Session limit reset | Now 3% · resets in 4h 0m",
    };
    QTest::newRow("problems beginning and ending") << QStringList{
        "notFound => notify #0 Claude Code not found | ",
        "notFound => ",
        "failed => ",
        "notFound => ",
        "S10@2 => close #1",
        "signedOut => notify #0 Sign in to Claude Code first (run claude) | ",
        "notFound => notify #2 Claude Code not found | ",
    };
    // A problem notification of the process before is withdrawn once the problem has cleared.
    QTest::newRow("a problem outlives a restart") << QStringList{
        "signedOut => notify #0 Sign in to Claude Code first (run claude) | ",
        "restart => ",
        "S10@2 => close #1",
    };
    QTest::newRow("the switch off") << QStringList{
        "off => ", "S85@2 => ",    "notFound => ",
        "on => ",  "notFound => ", "S86@2 => notify #0 Session at 86% | Resets in 2h 0m",
    };
    QTest::newRow("thresholds from the setting") << QStringList{
        "notifyAt= 50, x => ",
        "S51@2 => notify #0 Session at 51% | Resets in 2h 0m",
        "notifyAt= => ",
        "S99@2 => ",
    };
}

void TestNotifications::scenarios() {
    QFETCH(QStringList, steps);
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    QDBusConnection serviceBus = bus.connect();
    RecordingService service;
    QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    auto process = std::make_unique<Process>(bus, ledgerFile_, idFile_, Date{twoPM});
    for (const QString& line : steps) {
        const QString step = line.section(QStringLiteral(" => "), 0, 0);
        const QString calls = line.section(QStringLiteral(" => "), 1);
        const QStringList expected =
            calls.isEmpty() ? QStringList() : calls.split(QStringLiteral(" ;; "));
        const qsizetype before = service.calls.size();
        ControllerRig& rig = process->rig;
        if (step.startsWith(u'+')) {
            rig.clock.advance(step.mid(1).toDouble() * hour);
        } else if (step == u"restart") {
            const Date now = rig.clock.now();
            process.reset();
            process = std::make_unique<Process>(bus, ledgerFile_, idFile_, now);
        } else if (step == u"off" || step == u"on") {
            rig.settings.setBool(QStringLiteral("notify"), step == u"on");
        } else if (step.startsWith(u"notifyAt=")) {
            rig.settings.stored.insert(QStringLiteral("notifyAt"), step.mid(9));
        } else if (step == u"notFound") {
            process->apply(UsageResult::notFound());
        } else if (step == u"signedOut") {
            process->apply(UsageResult::signedOut());
        } else if (step == u"failed") {
            process->apply(UsageResult::failed());
        } else {
            process->apply(reading(step));
        }
        QTRY_VERIFY(process->settled());
        // A call that should not come would come as late as one that should.
        if (expected.isEmpty())
            QTest::qWait(100);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls.mid(before), expected, 5000);
    }
    QCOMPARE(service.wrongFields, QStringList());
}

void TestNotifications::twoProcessesAtOnce() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    QDBusConnection serviceBus = bus.connect();
    RecordingService service;
    QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    Process one(bus, ledgerFile_, idFile_, Date{twoPM});
    Process two(bus, ledgerFile_, idFile_, Date{twoPM});
    for (const char* step : {"S85@2", "S96@2 W81@50"}) {
        // Both fetch; their outcomes arrive one right after the other.
        one.rig.delegate->tick();
        two.rig.delegate->tick();
        one.rig.fetcher.complete(reading(step));
        two.rig.fetcher.complete(reading(step));
        QTRY_VERIFY(one.settled() && two.settled());
    }
    QTest::qWait(100);
    QCOMPARE(service.calls, (QStringList{"notify #0 Session at 85% | Resets in 2h 0m",
                                         "notify #1 Session at 96% | Resets in 2h 0m",
                                         "notify #0 Week at 81% | Resets in 2d 2h"}));
}

void TestNotifications::noServiceIsLoggedOnce() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    FakeLog log;
    DesktopNotifications notifier(log, bus.connect(),
                                  std::make_unique<NotificationIdFile>(QString(), log));
    auto logged = [&] {
        QStringList lines = log.messages();
        return lines.filter(QStringLiteral("notifications: ")).size();
    };
    notifier.notify({QStringLiteral("session"), QStringLiteral("Session at 85%"), {}});
    QTRY_COMPARE(logged(), 1);
    notifier.notify({QStringLiteral("session"), QStringLiteral("Session at 96%"), {}});
    QTRY_VERIFY(notifier.findChildren<QDBusPendingCallWatcher*>().isEmpty());
    QCOMPARE(logged(), 1);
    notifier.withdraw(QStringLiteral("session"));

    // The service comes, so the next failure after a delivery is logged again.
    QDBusConnection serviceBus = bus.connect();
    {
        RecordingService service;
        QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                          &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        notifier.notify({QStringLiteral("session"), QStringLiteral("Session at 97%"), {}});
        QTRY_COMPARE(service.calls, QStringList{"notify #0 Session at 97% | "});
        QTRY_VERIFY(notifier.findChildren<QDBusPendingCallWatcher*>().isEmpty());
        serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    notifier.notify({QStringLiteral("session"), QStringLiteral("Session at 98%"), {}});
    notifier.notify({QStringLiteral("week"), QStringLiteral("Week at 80%"), {}});
    QTRY_VERIFY(notifier.findChildren<QDBusPendingCallWatcher*>().isEmpty());
    QCOMPARE(logged(), 2);
}

void TestNotifications::noBusIsLoggedOnce() {
    FakeLog log;
    DesktopNotifications notifier(
        log,
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                      QStringLiteral("nobus")),
        std::make_unique<NotificationIdFile>(QString(), log));
    notifier.notify({QStringLiteral("session"), QStringLiteral("Session at 85%"), {}});
    notifier.notify({QStringLiteral("problem"), QStringLiteral("Claude Code not found"), {}});
    QCOMPARE(log.messages(), QStringList{"notifications: no D-Bus session bus"});
}

// With several accounts each is notified on its own, named in the text, once per window and
// threshold of that account; one account's problem is its own.
void TestNotifications::eachAccountOnItsOwn() {
    ControllerRig rig(1, {{"accounts", QStringLiteral(R"([{"name":"work","dir":"/w"},)"
                                                      R"({"name":"home","dir":"/h"}])")}});
    rig.clock.current = Date{twoPM};
    FakeNotifier notifier;
    FakeAlertLedger ledger;
    Alerter alerter(rig.make(), rig.settings, notifier, &ledger, rig.log);
    rig.delegate->applicationDidFinishLaunching();
    QVERIFY(rig.fetcher.complete(reading("S85@2")));
    QVERIFY(rig.fetcher.complete(reading("S85@2 W96@50")));
    QCOMPARE(notifier.calls,
             (QStringList{"withdraw work:problem",
                          "notify work:session: work: Session at 85% | Resets in 2h 0m",
                          "withdraw home:problem",
                          "notify home:session: home: Session at 85% | Resets in 2h 0m",
                          "notify home:week: home: Week at 96% | Resets in 2d 2h"}));
    notifier.calls.clear();
    rig.delegate->tick();
    QVERIFY(rig.fetcher.complete(reading("S86@2")));
    QVERIFY(rig.fetcher.complete(UsageResult::signedOut()));
    QCOMPARE(
        notifier.calls,
        QStringList{"notify home:problem: home: Sign in to Claude Code first (run claude) | "});
}

// The thresholds hold for every weekly limit, each with a once-per-window claim of its own.
void TestNotifications::everyWeeklyLimit() {
    ControllerRig rig(1);
    rig.clock.current = Date{twoPM};
    FakeNotifier notifier;
    FakeAlertLedger ledger;
    Alerter alerter(rig.make(), rig.settings, notifier, &ledger, rig.log);
    rig.delegate->applicationDidFinishLaunching();
    const auto withOthers = [](int opus, int sonnet) {
        Usage usage = *reading("S10@2").usage();
        usage.others = {NamedLimit{"Opus", Limit{opus, Date{twoPM + 50 * hour}}},
                        NamedLimit{"Sonnet", Limit{sonnet, Date{twoPM + 50 * hour}}}};
        return UsageResult::ok(usage);
    };
    QVERIFY(rig.fetcher.complete(withOthers(85, 20)));
    QCOMPARE(notifier.calls, (QStringList{"withdraw problem",
                                          "notify weekly:Opus: Opus at 85% | Resets in 2d 2h"}));
    rig.delegate->tick();
    QVERIFY(rig.fetcher.complete(withOthers(86, 96)));
    QCOMPARE(notifier.calls,
             (QStringList{"withdraw problem", "notify weekly:Opus: Opus at 85% | Resets in 2d 2h",
                          "notify weekly:Sonnet: Sonnet at 96% | Resets in 2d 2h"}));
}

// A threshold alert names the week's largest behavior of the report the outcome brings, for
// each limit and each account with its own report.
void TestNotifications::alertsNameWhatUsesTheLimits() {
    ControllerRig rig(1, {{"accounts", QStringLiteral(R"([{"name":"work","dir":"/w"},)"
                                                      R"({"name":"home","dir":"/h"}])")}});
    rig.clock.current = Date{twoPM};
    FakeNotifier notifier;
    FakeAlertLedger ledger;
    Alerter alerter(rig.make(), rig.settings, notifier, &ledger, rig.log);
    rig.delegate->applicationDidFinishLaunching();
    BehaviorsWindow week;
    week.behaviors = {{"long_context", 31, 402}, {"cache_miss", 22, 260}};
    Outcome work{reading("S85@2 W81@50"), Date{twoPM}};
    work.behaviors = BehaviorsReport{Behaviors{std::nullopt, week}, Date{twoPM - hour}};
    QVERIFY(rig.fetcher.complete(work));
    QVERIFY(rig.fetcher.complete(Outcome{reading("S85@2"), Date{twoPM}}));
    QCOMPARE(
        notifier.calls,
        (QStringList{
            "withdraw work:problem",
            "notify work:session: work: Session at 85% · mostly long context | Resets in 2h 0m",
            "notify work:week: work: Week at 81% · mostly long context | Resets in 2d 2h",
            "withdraw home:problem",
            "notify home:session: home: Session at 85% | Resets in 2h 0m"}));
}

// The alerts given while the default account was the only one count for the account that
// follows the tool's own folder once it has a name: none is given twice.
void TestNotifications::theDefaultFoldersAccountKeepsItsClaims() {
    ControllerRig rig(1, {{"accounts", QStringLiteral(R"([{"name":"claude","dir":"~/.claude"},)"
                                                      R"({"name":"work","dir":"/w"}])")}});
    rig.clock.current = Date{twoPM};
    FakeNotifier notifier;
    FakeAlertLedger ledger;
    QVERIFY(ledger.claimAlert(AlertKey{QString(), LimitKind::session, QString()},
                              Date{twoPM + 2 * hour}, 80));
    Alerter alerter(rig.make(), rig.settings, notifier, &ledger, rig.log);
    rig.delegate->applicationDidFinishLaunching();
    QVERIFY(rig.fetcher.complete(reading("S85@2")));
    QVERIFY(rig.fetcher.complete(reading("S85@2")));
    QCOMPARE(notifier.calls,
             (QStringList{"withdraw claude:problem", "withdraw work:problem",
                          "notify work:session: work: Session at 85% | Resets in 2h 0m"}));
}

int main(int argc, char** argv) {
    // Times until reset are shown; none depends on the zone, but keep it fixed all the same.
    qputenv("TZ", "UTC");
    tzset();
    QCoreApplication app(argc, argv);
    TestNotifications test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notifications.moc"
