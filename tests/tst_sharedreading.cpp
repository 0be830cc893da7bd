#include "app/SharedReading.h"
#include "fakes/Fakes.h"

#include <QtTest>

using namespace meterling;
using namespace meterling::fakes;

namespace {

Usage reading(std::int64_t session) {
    return Usage{Limit{session, std::nullopt}, Limit{40, std::nullopt}, std::nullopt};
}

// What the processes of a test share: the store, the locks and the clocks. A lock whose holder
// does not move on is waited for 300 ms of the steady clock, which only the test moves.
struct World {
    FakeOutcomeStore store;
    std::shared_ptr<FakeLockLine> line = std::make_shared<FakeLockLine>(2);
    FakeClock clock;
    qint64 steadyMs = 0;

    SharedReadingOptions options() {
        return SharedReadingOptions{300, 10, [this] {
                                        return steadyMs;
                                    }};
    }
};

// One process: a shared reading on fakes.
struct Process {
    explicit Process(World& world)
        : lock(world.line),
          shared(tool, world.store, lock, watch, world.clock, log, world.options()) {}
    FakeTool tool;
    FakeFetchLock lock;
    FakeStoreWatch watch;
    FakeLog log;
    SharedReading shared;
    std::vector<Outcome> answers;

    void fetch(double maxAge, const Account& account, double behaviorsAge = 0) {
        shared.fetchUsage(account, maxAge, behaviorsAge,
                          [this](const Outcome& outcome) { answers.push_back(outcome); });
    }
    // Returns once the locks were tried again.
    void waitForATry() {
        const int tries = lock.tries;
        QTRY_VERIFY(lock.tries > tries);
    }
};

// One process alone in its world.
struct Rig : World, Process {
    Rig() : Process(static_cast<World&>(*this)) {}
};

constexpr double hour = 3600;

Behaviors weekOf(const char* key) {
    BehaviorsWindow week;
    week.behaviors = {{QString::fromLatin1(key), 31, 4}};
    return Behaviors{std::nullopt, week};
}

} // namespace

class TestSharedReading : public QObject {
    Q_OBJECT
private slots:
    void storedOutcomeAnswers_data();
    void storedOutcomeAnswers();
    void fetchedOutcomeIsShared_data();
    void fetchedOutcomeIsShared();
    void ownOutcomeIsNotTakenAgain();
    void waitsForAnotherProcessesFetch();
    void waitsWhileTheHolderMovesOn();
    void holderThatDiedLeavesNoOutcome();
    void stalledHolderIsPassedOverInTurn();
    void lockNeverFreedIsNotWaitedForEver();
    void followerGetsOtherProcessesOutcomes();
    void folderKeptNowhereOnlyAsks();
    void accountsAreKeptUnderTheirStoredName();
    void behaviorsFollowTheFigures();
    void behaviorsAskedForWhenDue_data();
    void behaviorsAskedForWhenDue();
    void scanThatGivesNoneKeepsTheLast();
    void followerGetsOtherProcessesReports();
    void scanEndingAfterTheReadingIsGone();
};

void TestSharedReading::storedOutcomeAnswers_data() {
    QTest::addColumn<double>("age"); // of the stored outcome, in seconds; negative: future
    QTest::addColumn<double>("maxAge");
    QTest::addColumn<bool>("answers");
    QTest::newRow("fresh") << 100.0 << 150.0 << true;
    QTest::newRow("just too old") << 150.0 << 150.0 << false;
    QTest::newRow("max age 0 always asks") << 0.0 << 0.0 << false;
    QTest::newRow("from the future") << -3600.0 << 150.0 << false;
}

// A fresh stored outcome answers without the lock or the tool, and not before the call
// returns; anything else asks the tool.
void TestSharedReading::storedOutcomeAnswers() {
    QFETCH(double, age);
    QFETCH(double, maxAge);
    QFETCH(bool, answers);
    Rig rig;
    const Outcome stored{UsageResult::signedOut(), Date{rig.clock.now().secondsSince1970 - age}};
    rig.store.latest.emplace(QString(), stored);
    rig.fetch(maxAge, Account{});
    QVERIFY(rig.answers.empty());
    if (answers) {
        QTRY_COMPARE(rig.answers.size(), std::size_t(1));
        QCOMPARE(rig.answers[0], stored);
        QCOMPARE(rig.tool.started, 0);
        QCOMPARE(rig.lock.takes, 0);
    } else {
        QCOMPARE(rig.tool.started, 1);
        QVERIFY(rig.lock.held);
    }
}

void TestSharedReading::fetchedOutcomeIsShared_data() {
    QTest::addColumn<UsageResult>("result");
    QTest::addColumn<bool>("shared");
    QTest::newRow("reading") << UsageResult::ok(reading(42)) << true;
    QTest::newRow("signed out") << UsageResult::signedOut() << true;
    QTest::newRow("failed") << UsageResult::failed() << true;
    QTest::newRow("not found needs no tool to find out") << UsageResult::notFound() << false;
}

// What the tool answers is stored and announced (but "not found"), and the lock let go.
void TestSharedReading::fetchedOutcomeIsShared() {
    QFETCH(UsageResult, result);
    QFETCH(bool, shared);
    Rig rig;
    rig.fetch(150, Account{});
    rig.clock.advance(2);
    QVERIFY(rig.tool.complete(result));
    QCOMPARE(rig.answers, (std::vector<Outcome>{Outcome{result, rig.clock.now()}}));
    QVERIFY(!rig.lock.held);
    QCOMPARE(rig.store.stores, shared ? 1 : 0);
    QCOMPARE(rig.watch.announced, shared ? 1 : 0);
    if (shared)
        QCOMPARE(rig.store.latest.at(QString()), rig.answers[0]);
}

// The outcome this process took at its last tick is not taken again at the next one: a tray
// alone asks once per period, whatever its timer's slack.
void TestSharedReading::ownOutcomeIsNotTakenAgain() {
    Rig rig;
    rig.fetch(150, Account{});
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(1))));
    rig.clock.advance(149);
    rig.fetch(150, Account{});
    QCOMPARE(rig.tool.started, 2);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(2))));
    // Another process's outcome of the same age is taken.
    rig.store.latest.insert_or_assign(
        QString(),
        Outcome{UsageResult::ok(reading(3)), Date{rig.clock.now().secondsSince1970 + 0.5}});
    rig.clock.advance(149);
    rig.fetch(150, Account{});
    QTRY_COMPARE(rig.answers.size(), std::size_t(3));
    QCOMPARE(rig.tool.started, 2);
    QCOMPARE(rig.answers[2].result, UsageResult::ok(reading(3)));
}

// Another process is fetching: this one waits for the lock and takes that process's outcome,
// also when it asked for a fetch now.
void TestSharedReading::waitsForAnotherProcessesFetch() {
    Rig rig;
    rig.line->holdElsewhere(0);
    rig.fetch(0, Account{});
    rig.waitForATry();
    QCOMPARE(rig.tool.started, 0);
    QVERIFY(rig.answers.empty());
    rig.clock.advance(1);
    const Outcome theirs{UsageResult::ok(reading(7)), rig.clock.now()};
    rig.store.latest.insert_or_assign(QString(), theirs);
    rig.line->free(0);
    QTRY_COMPARE(rig.answers.size(), std::size_t(1));
    QCOMPARE(rig.answers[0], theirs);
    QCOMPARE(rig.tool.started, 0);
    QVERIFY(!rig.lock.held);
}

// A holder that moves on from one fetch to the next (taking the lock anew for each) is waited
// for however long it takes in all; as it moves on, an outcome it stored for this account
// answers, without the lock.
void TestSharedReading::waitsWhileTheHolderMovesOn() {
    Rig rig;
    rig.line->holdElsewhere(0);
    rig.fetch(150, Account{});
    for (int step = 0; step < 4; ++step) {
        rig.steadyMs += 250;
        rig.waitForATry();
        rig.line->holdElsewhere(0);
        rig.waitForATry();
    }
    QCOMPARE(rig.tool.started, 0);
    QVERIFY(rig.answers.empty());
    QVERIFY(rig.log.lines.empty());
    rig.clock.advance(1);
    const Outcome theirs{UsageResult::ok(reading(7)), rig.clock.now()};
    rig.store.latest.insert_or_assign(QString(), theirs);
    rig.line->holdElsewhere(0);
    QTRY_COMPARE(rig.answers.size(), std::size_t(1));
    QCOMPARE(rig.answers[0], theirs);
    QCOMPARE(rig.tool.started, 0);
    QCOMPARE(rig.lock.takes, 0);
}

// The lock comes free without a new outcome (its holder was killed): this one asks at once.
void TestSharedReading::holderThatDiedLeavesNoOutcome() {
    Rig rig;
    rig.store.latest.emplace(QString(), Outcome{UsageResult::ok(reading(1)),
                                                Date{rig.clock.now().secondsSince1970 - 400}});
    rig.line->holdElsewhere(0);
    rig.fetch(150, Account{});
    rig.waitForATry();
    rig.line->free(0);
    QTRY_COMPARE(rig.tool.started, 1);
    QVERIFY(rig.lock.held);
    QVERIFY(rig.log.lines.empty());
}

// A holder that does not move on (stopped, say) is waited for no longer than a fetch takes at
// most. Then the processes that waited take the next lock in line: one asks, and the other
// takes its outcome as it moves on to its next fetch; the one that asks keeps to that lock for
// its next fetch without waiting again.
void TestSharedReading::stalledHolderIsPassedOverInTurn() {
    World world;
    world.line->holdElsewhere(0);
    Process first(world), second(world);
    first.fetch(150, Account{});
    second.fetch(150, Account{});
    first.waitForATry();
    second.waitForATry();
    world.steadyMs += 300;
    QTRY_COMPARE(first.tool.started + second.tool.started, 1);
    Process& asking = first.tool.started == 1 ? first : second;
    Process& waiting = first.tool.started == 1 ? second : first;
    QCOMPARE(asking.lock.held, std::optional(1));
    waiting.waitForATry();
    QCOMPARE(waiting.tool.started, 0);
    QCOMPARE(asking.log.lines.size(), std::size_t(1));
    QVERIFY(asking.log.lines[0].message.startsWith(u"another Meterling has held the fetch lock"));

    asking.fetch(0, Account{});
    world.clock.advance(2);
    QVERIFY(asking.tool.complete(UsageResult::ok(reading(5))));
    QCOMPARE(asking.tool.started, 2);
    QCOMPARE(asking.lock.held, std::optional(1));
    QTRY_COMPARE(waiting.answers.size(), std::size_t(1));
    QCOMPARE(waiting.answers[0], asking.answers[0]);
    QCOMPARE(waiting.tool.started, 0);
}

// Where every lock in line is held by a process that does not move on, the tool is asked
// anyway, and that is logged.
void TestSharedReading::lockNeverFreedIsNotWaitedForEver() {
    Rig rig;
    rig.line->holdElsewhere(0);
    rig.line->holdElsewhere(1);
    rig.fetch(150, Account{});
    rig.waitForATry();
    rig.steadyMs += 300;
    rig.waitForATry();
    QCOMPARE(rig.tool.started, 0);
    rig.steadyMs += 300;
    QTRY_COMPARE(rig.tool.started, 1);
    QVERIFY(!rig.lock.held);
    QCOMPARE(rig.log.lines.size(), std::size_t(2));
    QVERIFY(rig.log.lines[1].message.startsWith(u"every fetch lock is held"));
    QVERIFY(rig.tool.complete(UsageResult::failed()));
    QCOMPARE(rig.answers.size(), std::size_t(1));
    QCOMPARE(rig.store.stores, 1);
}

// Outcomes other processes store reach the follower once each; this process's own, and one
// already handed on, do not.
void TestSharedReading::followerGetsOtherProcessesOutcomes() {
    Rig rig;
    std::vector<Outcome> followed;
    rig.shared.follow(
        [&followed](const QString&, const Outcome& outcome) { followed.push_back(outcome); });
    rig.watch.changed(); // nothing stored yet
    rig.fetch(150, Account{});
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(1))));
    rig.watch.changed(); // its own
    const Outcome theirs{UsageResult::failed(), Date{rig.clock.now().secondsSince1970 + 0.5}};
    rig.store.latest.insert_or_assign(QString(), theirs);
    rig.watch.changed();
    rig.watch.changed();
    QCOMPARE(followed, (std::vector<Outcome>{theirs}));
}

// A folder no account follows is asked for under the lock, one fetch at a time as every other,
// but its outcome neither comes from the store nor goes there, whatever is stored under no name.
void TestSharedReading::folderKeptNowhereOnlyAsks() {
    Rig rig;
    const Outcome stored{UsageResult::ok(reading(20)), rig.clock.now()};
    rig.store.latest.emplace(QString(), stored);
    const Account other{QString(), QStringLiteral("/home/ann/.claude-work"), Keeping::nowhere};
    rig.fetch(150, other);
    QCOMPARE(rig.tool.started, 1);
    QVERIFY(rig.lock.held);
    rig.clock.advance(1);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(97))));
    QCOMPARE(rig.answers.size(), std::size_t(1));
    QCOMPARE(rig.answers[0].result.usage()->session->percent, 97);
    QVERIFY(!rig.lock.held);
    QCOMPARE(rig.store.stores, 0);
    QCOMPARE(rig.watch.announced, 0);
    QCOMPARE(rig.store.latest.at(QString()), stored);
}

// The account of the tool's own folder is answered from, and stores under, the default
// account's name.
void TestSharedReading::accountsAreKeptUnderTheirStoredName() {
    Rig rig;
    const Outcome stored{UsageResult::ok(reading(20)), rig.clock.now()};
    rig.store.latest.emplace(QString(), stored);
    const Account claude{QStringLiteral("claude"), QStringLiteral("/home/ann/.claude"),
                         Keeping::asDefault};
    rig.fetch(150, claude);
    QTRY_COMPARE(rig.answers.size(), std::size_t(1));
    QCOMPARE(rig.answers[0], stored);
    rig.fetch(0, claude);
    rig.clock.advance(1);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(30))));
    QCOMPARE(rig.store.latest.at(QString()).result.usage()->session->percent, 30);
    QCOMPARE(rig.store.latest.count(QStringLiteral("claude")), std::size_t(0));
}

// The figures are stored and handed on at once; the report of what uses the limits comes from
// the same fetch later, is stored with its own time, and reaches the follower with the outcome
// it belongs to.
void TestSharedReading::behaviorsFollowTheFigures() {
    Rig rig;
    std::vector<Outcome> followed;
    rig.shared.follow(
        [&followed](const QString&, const Outcome& outcome) { followed.push_back(outcome); });
    rig.fetch(150, Account{}, hour);
    QCOMPARE(rig.tool.scansAsked, 1);
    rig.clock.advance(2);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(42))));
    QCOMPARE(rig.answers.size(), std::size_t(1));
    QVERIFY(!rig.answers[0].behaviors);
    QVERIFY(!rig.lock.held);
    QCOMPARE(rig.store.stores, 1);
    QCOMPARE(rig.watch.announced, 1);
    QVERIFY(followed.empty());

    rig.clock.advance(20);
    QVERIFY(rig.tool.scan(weekOf("long_context")));
    const BehaviorsReport report{weekOf("long_context"), rig.clock.now()};
    QCOMPARE(rig.store.reportOf(QString()), std::optional(report));
    QCOMPARE(rig.watch.announced, 2);
    QCOMPARE(followed.size(), std::size_t(1));
    QCOMPARE(followed[0].at, rig.answers[0].at);
    QCOMPARE(followed[0].behaviors, std::optional(report));
    // Its own store's change is no news; the next fetch within the hour asks for none.
    rig.watch.changed();
    QCOMPARE(followed.size(), std::size_t(1));
    rig.clock.advance(150);
    rig.fetch(150, Account{}, hour);
    QCOMPARE(rig.tool.started, 2);
    QCOMPARE(rig.tool.scansAsked, 1);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(43))));
    QCOMPARE(rig.answers[1].behaviors, std::optional(report));
}

void TestSharedReading::behaviorsAskedForWhenDue_data() {
    QTest::addColumn<double>("storedAge"); // of the stored outcome
    QTest::addColumn<double>("reportAge"); // of the stored report; negative: none
    QTest::addColumn<double>("askedAge");  // of the last scan asked for; negative: never
    QTest::addColumn<double>("behaviorsAge");
    QTest::addColumn<bool>("asksTool");
    QTest::addColumn<bool>("scans");
    QTest::newRow("none yet: the tool, for both") << 100.0 << -1.0 << -1.0 << hour << true << true;
    QTest::newRow("two hours old: the tool, for both")
        << 100.0 << 2 * hour << 2 * hour << hour << true << true;
    QTest::newRow("ten minutes old: the store")
        << 100.0 << 600.0 << 610.0 << hour << false << false;
    QTest::newRow("asked for elsewhere ten minutes ago: the store")
        << 100.0 << -1.0 << 600.0 << hour << false << false;
    QTest::newRow("not asked for: the store") << 100.0 << -1.0 << -1.0 << 0.0 << false << false;
    QTest::newRow("old figures, a fresh report: the tool, for the figures")
        << 400.0 << 600.0 << 600.0 << hour << true << false;
}

// A report older than asked for makes the fetch ask the tool, also when the figures stored
// would answer; one claimed by any process, or fresh, does not.
void TestSharedReading::behaviorsAskedForWhenDue() {
    QFETCH(double, storedAge);
    QFETCH(double, reportAge);
    QFETCH(double, askedAge);
    QFETCH(double, behaviorsAge);
    QFETCH(bool, asksTool);
    QFETCH(bool, scans);
    Rig rig;
    const double now = rig.clock.now().secondsSince1970;
    rig.store.latest.emplace(QString(),
                             Outcome{UsageResult::ok(reading(20)), Date{now - storedAge}});
    if (reportAge >= 0)
        rig.store.reports.emplace(QString(),
                                  BehaviorsReport{weekOf("cron"), Date{now - reportAge}});
    if (askedAge >= 0)
        rig.store.askedAt.emplace(QString(), Date{now - askedAge});
    rig.fetch(150, Account{}, behaviorsAge);
    if (!asksTool) {
        QTRY_COMPARE(rig.answers.size(), std::size_t(1));
        QCOMPARE(rig.answers[0].behaviors, rig.store.reportOf(QString()));
    }
    QCOMPARE(rig.tool.started, asksTool ? 1 : 0);
    QCOMPARE(rig.tool.scansAsked, scans ? 1 : 0);
    if (scans)
        QCOMPARE(rig.store.askedAt.at(QString()), rig.clock.now());
}

// A scan that gives no report keeps the stored one, says so, and is not asked for again before
// its time.
void TestSharedReading::scanThatGivesNoneKeepsTheLast() {
    Rig rig;
    std::vector<Outcome> followed;
    rig.shared.follow(
        [&followed](const QString&, const Outcome& outcome) { followed.push_back(outcome); });
    const BehaviorsReport old{weekOf("cron"), Date{rig.clock.now().secondsSince1970 - 2 * hour}};
    rig.store.latest.emplace(QString(), Outcome{UsageResult::ok(reading(40)), old.at});
    rig.store.reports.emplace(QString(), old);
    rig.fetch(150, Account{}, hour);
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(42))));
    QCOMPARE(rig.answers[0].behaviors, std::optional(old));
    QVERIFY(rig.tool.scan(std::nullopt));
    QCOMPARE(rig.store.reportOf(QString()), std::optional(old));
    QVERIFY(followed.empty());
    QCOMPARE(rig.log.lines.back().message,
             QStringLiteral("no new report of what uses the limits; the last one stays"));
    rig.clock.advance(600);
    rig.fetch(0, Account{}, hour);
    QCOMPARE(rig.tool.scansAsked, 1);
}

// A report another process stored reaches the follower once, with the outcome shown.
void TestSharedReading::followerGetsOtherProcessesReports() {
    Rig rig;
    std::vector<Outcome> followed;
    rig.shared.follow(
        [&followed](const QString&, const Outcome& outcome) { followed.push_back(outcome); });
    rig.fetch(150, Account{});
    QVERIFY(rig.tool.complete(UsageResult::ok(reading(42))));
    rig.watch.changed();
    QVERIFY(followed.empty());
    rig.clock.advance(30);
    const BehaviorsReport theirs{weekOf("workflow"), rig.clock.now()};
    rig.store.reports.emplace(QString(), theirs);
    rig.watch.changed();
    rig.watch.changed();
    QCOMPARE(followed.size(), std::size_t(1));
    QCOMPARE(followed[0].at, rig.answers[0].at);
    QCOMPARE(followed[0].behaviors, std::optional(theirs));
    // An account kept nowhere never asks for one.
    rig.fetch(0, Account{QString(), QStringLiteral("/home/ann/.claude-work"), Keeping::nowhere},
              hour);
    QCOMPARE(rig.tool.scansAsked, 0);
}

// A scan may end after the shared reading has gone (the program quits meanwhile): nothing
// happens then.
void TestSharedReading::scanEndingAfterTheReadingIsGone() {
    FakeTool tool;
    FakeOutcomeStore store;
    FakeFetchLock lock;
    FakeStoreWatch watch;
    FakeClock clock;
    FakeLog log;
    auto shared = std::make_unique<SharedReading>(tool, store, lock, watch, clock, log,
                                                  SharedReadingOptions{300, 10});
    shared->fetchUsage(Account{}, 0, hour, [](const Outcome&) {});
    QVERIFY(tool.complete(UsageResult::ok(reading(42))));
    shared.reset();
    QVERIFY(tool.scan(weekOf("cron")));
    QVERIFY(store.reports.empty());
}

QTEST_GUILESS_MAIN(TestSharedReading)
#include "tst_sharedreading.moc"
