/*
 * Drives AppDelegate through ControllerRig, whose fakes stand in for the clock, timers, workspace,
 * settings, fetcher, login item and log. Nothing happens by itself: a fetch stays pending until
 * the test completes it, a timer runs when fired by hand, and the clock moves only when advanced
 * or set. A test launches the controller, feeds it such events, and then reads the outcome from
 * the status item, the log, the signals and accounts(). The order matters: settings and the
 * running count go in before the launch, and a pending fetch must be completed before another can
 * start.
 */
#include "app/StatusMenuDelegate.h"
#include "fakes/ControllerRig.h"

#include <QSignalSpy>
#include <QtTest>
#include <limits>

using namespace meterling;
using namespace meterling::fakes;
using Case = UsageResult::Case;

namespace {

const QString absentBar = QStringLiteral("S - · W - · F - · L -");
const QString plainBar = QStringLiteral("S 42% · W 40% · F 3% · L -");
const QString notFoundText = QStringLiteral("Claude Code not found");
// As the log says it: with where the tool was looked for.
const QString notFoundLine =
    QStringLiteral("Claude Code not found. Looked in ~/.local/bin/claude. Set claudePath in "
                   "Meterling.conf to the full path of claude.");
const QString signedOutText = QStringLiteral("Sign in to Claude Code first (run claude)");

// Has no reset times, so it starts no countdown: tests that use it can expect the refresh timer to
// be the only one live.
Usage plainReading() {
    return Usage{Limit{42, std::nullopt}, Limit{40, std::nullopt}, Limit{3, std::nullopt}};
}

// Turns the integers of the data tables back into results. The notFound one carries the path that
// notFoundLine expects to see in the log.
UsageResult outcome(int kind) {
    switch (static_cast<Case>(kind)) {
    case Case::ok:
        return UsageResult::ok(plainReading());
    case Case::notFound:
        return UsageResult::notFound(ToolSearch{{"~/.local/bin/claude"}, {}});
    case Case::signedOut:
        return UsageResult::signedOut();
    // Leaves the switch for the return below it, which thus serves both this case and a number
    // outside the enum.
    case Case::failed:
        break;
    }
    return UsageResult::failed();
}

// Menu items are found by position in these tests: 5 is the status line, 6 this one, 7 the submenu
// of choices, 14 the login item. An item inserted above them shifts the numbers here and in the
// tests.
const MenuItem& refreshNow(const Menu& menu) {
    return menu.at(6);
}

} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT
private slots:
    void launch_data();
    void launch();
    void fetchAtLaunchRendersAgainAndTimerFollows();
    void tickWhileBusyIsDropped();
    void outcomes_data();
    void outcomes();
    void appsChanged_data();
    void appsChanged();
    void pauseDuringFetchStillApplies();
    void pausedStartShowsTheStoredReading();
    void intervalBounds_data();
    void intervalBounds();
    void watchedIdentifier_data();
    void watchedIdentifier();
    void menuFollowsEveryChange();
    void countdownsRenderWhenTheyMoveOn();
    void attentionUntilTheLimitResets_data();
    void attentionUntilTheLimitResets();
    void destroyedControllerIgnoresLateCallbacks();
    void asksWithTheRightAge();
    void asksForWhatUsesTheLimits_data();
    void asksForWhatUsesTheLimits();
    void aNewReportChangesOnlyTheReport();
    void showsOutcomesOfOtherProcesses();
    void followsTheAccountsSetting();
};

void TestAppDelegate::launch_data() {
    QTest::addColumn<int>("instances");
    QTest::addColumn<bool>("button");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("fetches");
    QTest::addColumn<double>("period"); // 0: no timer
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<bool>>("dimming");

    // The pause shows in words only in the log; the bar's own title stays the same and is dimmed
    // instead.
    const QStringList pausedLog{
        "start, watching com.anthropic.claudefordesktop, running: false",
        "paused",
        "bar: " + absentBar + " (paused)",
    };
    QTest::newRow("watched app absent")
        << 0 << true << pausedLog << 0 << 0.0 << QStringList{absentBar} << QList<bool>{true};
    QTest::newRow("watched app running")
        << 1 << true
        << QStringList{"start, watching com.anthropic.claudefordesktop, running: true",
                       "bar: " + absentBar}
        << 1 << 150.0 << QStringList{absentBar} << QList<bool>{false};
    // The log still gets its bar line without a button, so logging must not depend on a title
    // being set.
    QTest::newRow("no button: title, font and dimming skipped")
        << 0 << false << pausedLog << 0 << 0.0 << QStringList{} << QList<bool>{};
}

void TestAppDelegate::launch() {
    QFETCH(int, instances);
    QFETCH(bool, button);
    QFETCH(QStringList, log);
    QFETCH(int, fetches);
    QFETCH(double, period);
    QFETCH(QStringList, titles);
    QFETCH(QList<bool>, dimming);

    ControllerRig rig(instances);
    // Has to be set before make(), which already creates the status item.
    rig.app.itemHasButton = button;
    AppDelegate& delegate = rig.make();
    QCOMPARE(rig.app.events, QStringList{"makeStatusItem"});
    // Building the controller makes the item and nothing more; logging waits for
    // applicationDidFinishLaunching().
    QVERIFY(rig.log.lines.empty());

    delegate.applicationDidFinishLaunching();
    QCOMPARE(rig.log.messages(), log);
    QCOMPARE(rig.fetcher.started, fetches);
    // The launch's fetch has been started but not completed, so the controller is busy exactly
    // when one was made.
    QCOMPARE(delegate.busy(), fetches > 0);
    QCOMPARE(rig.item().titles, titles);
    QCOMPARE(rig.item().dimming, dimming);
    QCOMPARE(rig.item().fontSets, button ? 1 : 0);
    QCOMPARE(rig.item().delegate, &delegate.menu());
    QCOMPARE(rig.workspace.observed, QStringList{ControllerRig::claude});
    // A launch reads settings without writing its defaults back, so an unset key stays unset.
    QVERIFY(rig.settings.stored.isEmpty());

    const auto live = rig.timers.live();
    QCOMPARE(live.size(), std::size_t(period > 0 ? 1 : 0));
    if (period > 0) {
        QCOMPARE(live[0]->period, period);
        QCOMPARE(live[0]->tolerance, 5.0);
    }
}

void TestAppDelegate::fetchAtLaunchRendersAgainAndTimerFollows() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    // Separates the time of the answer from the time of the request: `updated` must hold the later
    // of the two.
    rig.clock.advance(20);
    // complete() returns false when no fetch is waiting, so the check also proves that the launch
    // asked for one.
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));

    QCOMPARE(rig.item().titles, (QStringList{absentBar, plainBar}));
    QCOMPARE(rig.log.messages().last(), "bar: " + plainBar);
    QCOMPARE(delegate.accounts().front().usage, std::optional<Usage>(plainReading()));
    QCOMPARE(delegate.accounts().front().updated, std::optional<Date>(rig.clock.now()));
    QVERIFY(!delegate.busy());

    // The immediate refresh was the launch's; the timer brings the next one.
    QCOMPARE(rig.fetcher.started, 1);
    rig.timers.live().at(0)->fire();
    QCOMPARE(rig.fetcher.started, 2);
}

void TestAppDelegate::tickWhileBusyIsDropped() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    const QStringList before = rig.log.messages();

    // The three ways to ask for a refresh, tried while the launch's fetch is pending: a direct
    // tick, the timer and the menu item. None may start a fetch or write to the log.
    delegate.tick();
    rig.timers.live().at(0)->fire();
    delegate.menu().perform(refreshNow(rig.item().shown));
    QCOMPARE(rig.fetcher.started, 1);
    QCOMPARE(rig.log.messages(), before);

    // Nothing was queued: completing the one fetch starts no other.
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    QCOMPARE(rig.fetcher.started, 1);
    QVERIFY(rig.fetcher.pending.empty());
}

void TestAppDelegate::outcomes_data() {
    QTest::addColumn<QList<int>>("sequence");
    QTest::addColumn<bool>("hasUsage");
    QTest::addColumn<int>("updatedBy"); // index of the outcome whose time `updated` holds, or -1
    QTest::addColumn<int>("failedBy");  // likewise for `failedAt`
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("problemLines");

    const int ok = int(Case::ok), failed = int(Case::failed), notFound = int(Case::notFound),
              signedOut = int(Case::signedOut);
    QTest::newRow("ok after failed") << QList<int>{failed, ok} << true << 1 << -1 << QString() << 0;
    // A failure takes the reading away but keeps the time it was taken: `updated` stays at the
    // first outcome, and `failedAt` gets the second.
    QTest::newRow("failed after ok") << QList<int>{ok, failed} << false << 0 << 1 << QString() << 0;
    // The problem is logged at each occurrence, not only when it begins, hence three lines for
    // three outcomes. It sets no failure time.
    QTest::newRow("notFound on every period")
        << QList<int>{ok, notFound, notFound, notFound} << false << 0 << -1 << notFoundText << 3;
    QTest::newRow("signedOut keeps the failure time")
        << QList<int>{failed, signedOut} << false << -1 << 0 << signedOutText << 1;
    // The log keeps its one line although the problem itself is gone.
    QTest::newRow("ok clears the problem")
        << QList<int>{signedOut, ok} << true << 1 << -1 << QString() << 1;
}

void TestAppDelegate::outcomes() {
    QFETCH(QList<int>, sequence);
    QFETCH(bool, hasUsage);
    QFETCH(int, updatedBy);
    QFETCH(int, failedBy);
    QFETCH(QString, problem);
    QFETCH(int, problemLines);

    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    std::vector<Date> appliedAt;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        // The first outcome answers the fetch made at launch; each later one needs the timer to
        // ask for it.
        if (i > 0)
            rig.timers.live().at(0)->fire();
        QCOMPARE(rig.fetcher.started, int(i) + 1);
        // Moves on before each answer, so that the recorded times differ and an index can tell
        // which outcome set a field: with {ok, failed}, `updated` is 150 s after the start and
        // `failedAt` 300 s.
        rig.clock.advance(150);
        appliedAt.push_back(rig.clock.now());
        QVERIFY(rig.fetcher.complete(outcome(sequence[i])));
        QVERIFY(!delegate.busy());
        // Holds after each step, not just at the end: an account has a reading or a problem, not
        // both.
        QVERIFY(!(delegate.accounts().front().usage && delegate.accounts().front().problem));
    }

    QCOMPARE(delegate.accounts().front().usage.has_value(), hasUsage);
    QCOMPARE(delegate.accounts().front().updated,
             updatedBy < 0 ? std::nullopt : std::optional<Date>(appliedAt[updatedBy]));
    QCOMPARE(delegate.accounts().front().failedAt,
             failedBy < 0 ? std::nullopt : std::optional<Date>(appliedAt[failedBy]));
    QCOMPARE(delegate.accounts().front().problem,
             problem.isNull() ? std::nullopt : std::optional<QString>(problem));
    // Cleared with the problem.
    QCOMPARE(delegate.accounts().front().problemDetails.isEmpty(), problem != notFoundText);
    const QStringList messages = rig.log.messages();
    QCOMPARE(messages.count(notFoundLine) + messages.count(signedOutText), problemLines);
}

void TestAppDelegate::appsChanged_data() {
    QTest::addColumn<bool>("onlyWhileClaude");
    QTest::addColumn<int>("instances");
    QTest::addColumn<bool>("launched");
    QTest::addColumn<QString>("identifier"); // null: the notification names no application
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("timer");
    QTest::addColumn<int>("newTimers");
    QTest::addColumn<int>("newFetches");
    QTest::addColumn<bool>("dimmed");
    QTest::addColumn<int>("renders");

    const QString claude = ControllerRig::claude;
    const QString other = QStringLiteral("com.example.editor");
    // Ending the pause brings a timer and an immediate fetch, but just one render for both.
    QTest::newRow("watched app launches while paused")
        << true << 0 << true << claude << QStringList{"claude launched", "bar: " + absentBar}
        << true << true << 1 << 1 << false << 1;
    // One quit counts as the app being gone although a second instance remains: the notification
    // decides, and the instances aren't counted again.
    QTest::newRow("one of two instances quits, setting on")
        << true << 2 << false << claude
        << QStringList{"claude quit", "paused", "bar: " + absentBar + " (paused)"} << false << false
        << 0 << 0 << true << 1;
    // With the setting off, the quit is noted and rendered, but the timer goes on and the bar
    // isn't dimmed.
    QTest::newRow("watched app quits, setting off")
        << false << 1 << false << claude << QStringList{"claude quit"} << false << true << 0 << 0
        << false << 1;
    // Already running, so no second timer or fetch. The bar is rendered, yet no bar line is
    // logged, since its text hasn't changed.
    QTest::newRow("second instance launches")
        << true << 1 << true << claude << QStringList{"claude launched"} << true << true << 0 << 0
        << false << 1;
    QTest::newRow("watched app launches, setting off")
        << false << 0 << true << claude << QStringList{"claude launched"} << true << true << 0 << 0
        << false << 1;
    QTest::newRow("other app launches")
        << true << 0 << true << other << QStringList{} << false << false << 0 << 0 << true << 0;
    QTest::newRow("other app quits")
        << true << 1 << false << other << QStringList{} << true << true << 0 << 0 << false << 0;
    // Identifiers are compared exactly; one that differs in case belongs to another app and
    // changes nothing.
    QTest::newRow("identifier differs in case only")
        << true << 0 << true << QString("com.anthropic.ClaudeForDesktop") << QStringList{} << false
        << false << 0 << 0 << true << 0;
    QTest::newRow("no identifier")
        << true << 1 << false << QString() << QStringList{} << true << true << 0 << 0 << false << 0;
}

void TestAppDelegate::appsChanged() {
    QFETCH(bool, onlyWhileClaude);
    QFETCH(int, instances);
    QFETCH(bool, launched);
    QFETCH(QString, identifier);
    QFETCH(QStringList, log);
    QFETCH(bool, running);
    QFETCH(bool, timer);
    QFETCH(int, newTimers);
    QFETCH(int, newFetches);
    QFETCH(bool, dimmed);
    QFETCH(int, renders);

    ControllerRig rig(instances, {{"onlyWhileClaude", onlyWhileClaude}});
    AppDelegate& delegate = rig.launch();
    // Taken after the launch, so that the checks below count only what the notification caused.
    const std::size_t logBefore = rig.log.lines.size();
    const std::size_t timersBefore = rig.timers.made.size();
    const int fetchesBefore = rig.fetcher.started;
    const qsizetype titlesBefore = rig.item().titles.size();

    rig.workspace.send(launched ? AppNotification::Name::didLaunch
                                : AppNotification::Name::didTerminate,
                       identifier.isNull() ? std::nullopt : std::optional<QString>(identifier));

    QCOMPARE(rig.log.messages(logBefore), log);
    QCOMPARE(delegate.claudeRunning(), running);
    QCOMPARE(rig.timers.live().size(), std::size_t(timer ? 1 : 0));
    QCOMPARE(rig.timers.made.size() - timersBefore, std::size_t(newTimers));
    QCOMPARE(rig.fetcher.started - fetchesBefore, newFetches);
    // Counts titles set, whether or not the text differs, which shows a render that the log leaves
    // out.
    QCOMPARE(int(rig.item().titles.size() - titlesBefore), renders);
    QCOMPARE(rig.item().dimming.last(), dimmed);
    // The one query is the launch's; from then on the state follows the notifications alone.
    QCOMPARE(rig.workspace.countQueries, 1);
}

void TestAppDelegate::pauseDuringFetchStillApplies() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    // Pausing stops the timer but leaves the fetch under way alone, so its answer below still
    // reaches the bar, shown dimmed.
    rig.workspace.send(AppNotification::Name::didTerminate, ControllerRig::claude);
    QVERIFY(delegate.paused());
    QVERIFY(rig.timers.live().empty());

    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    QCOMPARE(delegate.accounts().front().usage, std::optional<Usage>(plainReading()));
    QCOMPARE(rig.item().titles.last(), plainBar);
    QCOMPARE(rig.item().dimming.last(), true);
    QCOMPARE(rig.log.messages().last(), "bar: " + plainBar + " (paused)");
    QCOMPARE(rig.fetcher.started, 1);
}

// Paused from the start, nothing is fetched: what another process stored shows at once, dimmed
// and stale, for each account that has one, without being announced as a new outcome.
void TestAppDelegate::pausedStartShowsTheStoredReading() {
    ControllerRig rig(0,
                      {{"accounts", R"([{"name":"work","dir":"/w"},{"name":"home","dir":"/h"}])"},
                       {"panelAccount", "work"}});
    const Date taken{rig.clock.now().secondsSince1970 - 1};
    // Put in before the launch, as a paused controller starts no fetch that could bring the
    // reading later.
    rig.fetcher.storedOutcomes.emplace("work", Outcome{UsageResult::ok(plainReading()), taken});
    AppDelegate& delegate = rig.make();
    // Connected between make() and the launch, or an outcome announced during the launch would go
    // unnoticed.
    QSignalSpy applied(&delegate, &AppDelegate::outcomeApplied);
    delegate.applicationDidFinishLaunching();
    QVERIFY(delegate.paused());
    QCOMPARE(rig.fetcher.started, 0);
    QCOMPARE(applied.count(), 0);
    QCOMPARE(rig.item().titles.first(), plainBar);
    QCOMPARE(rig.item().dimming.first(), true);
    const BarReadout readout = delegate.readout(BarSettings{true, true, false}, rig.clock.now());
    QCOMPARE(readout.text, plainBar);
    QCOMPARE(readout.cssClass, QStringLiteral("paused"));
    // The reading is one second old, so it is the pause and not its age that makes it stale.
    QVERIFY(readout.stale);
    QCOMPARE(readout.accounts.at(0).status.updated, std::optional(taken));
    QVERIFY(!readout.accounts.at(1).usage); // home has nothing stored
}

void TestAppDelegate::intervalBounds_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("period");
    constexpr auto most = std::numeric_limits<qlonglong>::max();
    constexpr auto least = std::numeric_limits<qlonglong>::min();
    QTest::newRow("not set") << QVariant() << 150.0;
    // Zero doesn't switch the timer off: it is raised to 60 like any value below the floor.
    QTest::newRow("zero") << QVariant(0) << 60.0;
    QTest::newRow("negative") << QVariant(-150) << 60.0;
    QTest::newRow("below the floor") << QVariant(1) << 60.0;
    QTest::newRow("the floor") << QVariant(60) << 60.0;
    QTest::newRow("a menu choice") << QVariant(600) << 600.0;
    QTest::newRow("the ceiling") << QVariant(86400) << 86400.0;
    QTest::newRow("above the ceiling") << QVariant(86401) << 86400.0;
    // The bounds have to be applied to the full 64-bit value; narrowed to 32 bits first, this one
    // would become -1 and end up at 60 instead of 86400.
    QTest::newRow("largest integer") << QVariant::fromValue(most) << 86400.0;
    QTest::newRow("smallest integer") << QVariant::fromValue(least) << 60.0;
}

void TestAppDelegate::intervalBounds() {
    QFETCH(QVariant, stored);
    QFETCH(double, period);
    QVariantMap settings;
    // An invalid value leaves the key out altogether, which is how the tests say "not set".
    if (stored.isValid())
        settings.insert("interval", stored);
    ControllerRig rig(1, settings);
    rig.launch();

    const auto live = rig.timers.live();
    QCOMPARE(live.size(), std::size_t(1));
    QCOMPARE(live[0]->period, period);
    QCOMPARE(rig.fetcher.started, 1);
}

void TestAppDelegate::watchedIdentifier_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("watched");
    QTest::newRow("not set") << QVariant() << ControllerRig::claude;
    QTest::newRow("set") << QVariant("org.example.Claude") << QString("org.example.Claude");
    QTest::newRow("empty text") << QVariant("") << ControllerRig::claude;
}

void TestAppDelegate::watchedIdentifier() {
    QFETCH(QVariant, stored);
    QFETCH(QString, watched);
    QVariantMap settings;
    if (stored.isValid())
        settings.insert("watchBundleID", stored);
    ControllerRig rig(0, settings);
    // Added under the row's identifier, because the rig is made with no running instance;
    // "running: true" in the log then proves that this identifier was the one looked up.
    rig.workspace.running.insert(watched, 1);
    AppDelegate& delegate = rig.launch();

    QCOMPARE(rig.log.messages().first(), QString("start, watching %1, running: true").arg(watched));
    QCOMPARE(rig.workspace.observed, QStringList{watched});
    QCOMPARE(delegate.claudeID(), watched);

    // A later change of the setting is not seen until the next start.
    rig.settings.stored.insert("watchBundleID", "org.example.Other");
    const std::size_t logBefore = rig.log.lines.size();
    // Without effect, as the identifier is fixed at launch. If the new setting were taken up, this
    // would log a launch, and the quit sent next would be ignored.
    rig.workspace.send(AppNotification::Name::didLaunch, QStringLiteral("org.example.Other"));
    QCOMPARE(rig.log.lines.size(), logBefore);
    rig.workspace.send(AppNotification::Name::didTerminate, watched);
    QCOMPARE(rig.log.messages(logBefore).first(), QString("claude quit"));
    Menu menu;
    // Filling a menu is a moment at which settings might be read again; the read count below shows
    // that this one isn't.
    delegate.menu().menuNeedsUpdate(menu);
    QCOMPARE(delegate.claudeID(), watched);
    QCOMPARE(rig.settings.reads.value("watchBundleID"), 1);
}

void TestAppDelegate::menuFollowsEveryChange() {
    // A host may show the menu without asking first, so every change must reach it at once.
    ControllerRig rig(0);
    AppDelegate& delegate = rig.make();
    // Connected before the launch, so that its count can be compared with the item's count of
    // refreshes from zero on.
    QSignalSpy spy(&delegate, &AppDelegate::stateChanged);
    int refreshes = 0;
    delegate.applicationDidFinishLaunching();
    const Menu& shown = rig.item().shown;
    // True if the item was refreshed since the last call and stateChanged has been emitted once
    // for each refresh so far. It remembers the count, so each call covers only what happened
    // after the one before.
    auto changedSince = [&] {
        const bool grew = rig.item().refreshes > refreshes;
        refreshes = rig.item().refreshes;
        return grew && spy.count() == refreshes;
    };
    QVERIFY(changedSince());
    QVERIFY(!refreshNow(shown).enabled);
    QCOMPARE(shown.at(5).title, QString("Paused · Claude isn't open"));

    rig.workspace.send(AppNotification::Name::didLaunch, ControllerRig::claude);
    QVERIFY(changedSince());
    QVERIFY(delegate.busy());
    // Disabled both when paused and when a fetch is under way; it is enabled again once the answer
    // is in.
    QVERIFY(!refreshNow(shown).enabled);
    QCOMPARE(shown.at(5).title, QString("Updating…"));

    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    QVERIFY(changedSince());
    QVERIFY(refreshNow(shown).enabled);
    QCOMPARE(shown.at(0).title, QString("Session 42%"));

    delegate.menu().perform(refreshNow(shown));
    QVERIFY(changedSince());
    QVERIFY(!refreshNow(shown).enabled);
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    QVERIFY(changedSince());

    rig.workspace.send(AppNotification::Name::didTerminate, ControllerRig::claude);
    // A copy, so its check mark stays as it was; the new one is read from the menu shown.
    MenuItem choice = shown.at(7).submenu.at(2);
    delegate.menu().perform(choice);
    QVERIFY(changedSince());
    QVERIFY(shown.at(7).submenu.at(2).checked);

    // Sets what the fake reports after registration: the item's check mark follows the status the
    // system gives, so it needs this to turn on.
    rig.login.afterRegister = LoginItem::enabled;
    delegate.menu().perform(shown.at(14));
    QVERIFY(changedSince());
    QVERIFY(shown.at(14).checked);

    delegate.menu().perform(shown.at(9));
    QVERIFY(changedSince());
    QVERIFY(!shown.at(9).checked);
}

// The item shows the countdowns again when one moves on, right after it does, but a minute
// after the last render at the soonest; with nothing counting down, it is left alone.
void TestAppDelegate::countdownsRenderWhenTheyMoveOn() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    QSignalSpy spy(&delegate, &AppDelegate::stateChanged);
    const Date start = rig.clock.now();
    // "resets in 1h 0m" for 20 s, then "59m" until 80 s, then "58m".
    const Usage withReset{Limit{42, Date{start.secondsSince1970 + 3620}}, std::nullopt,
                          std::nullopt};
    QVERIFY(rig.fetcher.complete(UsageResult::ok(withReset)));
    // Looks up the newest view at each call; a reference kept from before would go on showing an
    // older one.
    const auto session = [&rig] {
        return rig.item().views.back().details.at(0);
    };
    QCOMPARE(session(), QString("Session 42% · resets in 1h 0m"));

    // The move at 20 s comes too soon after this render; the one at 80 s is shown.
    auto countdown = rig.timers.liveWithPeriod(80.5);
    QVERIFY(countdown);
    QCOMPARE(countdown->tolerance, 0.5);
    const int refreshes = rig.item().refreshes;
    const int emitted = spy.count();
    const std::size_t logLines = rig.log.lines.size();
    // The clock goes first, since the text is worked out from the current time when the timer
    // fires: 3539.5 s are left, which reads 58m.
    rig.clock.advance(80.5);
    countdown->fire();
    QCOMPARE(session(), QString("Session 42% · resets in 58m"));
    QCOMPARE(rig.item().refreshes, refreshes + 1);
    QCOMPARE(spy.count(), emitted + 1);
    // A countdown render is no news: it adds no log line and starts no fetch.
    QCOMPARE(rig.log.lines.size(), logLines);
    QCOMPARE(rig.fetcher.started, 1);
    // Then each minute, right after the move.
    QVERIFY(!countdown->live());
    countdown = rig.timers.liveWithPeriod(60);
    QVERIFY(countdown);

    // A reading half-way: the next move (at 140 s) is too soon after it; the one at 200 s is.
    rig.clock.advance(30);
    // Fires the refresh timer, told from the countdown by its period. The clock now stands at
    // 110.5 s.
    rig.timers.liveWithPeriod(150)->fire();
    QVERIFY(rig.fetcher.complete(UsageResult::ok(withReset)));
    QVERIFY(!countdown->live());
    // 90 s from 110.5 is 200.5, half a second after the move at 200 s. The countdown made before
    // the reading must be gone, or both would render.
    QVERIFY(rig.timers.liveWithPeriod(90));
    QCOMPARE(rig.timers.live().size(), std::size_t(2));

    // Without reset times there is nothing to count down.
    rig.timers.liveWithPeriod(150)->fire();
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    // Only the refresh timer is left: a reading without reset times also ends the countdown of the
    // reading before it.
    QCOMPARE(rig.timers.live().size(), std::size_t(1));
}

// From the first "notifyAt" threshold of a shown limit until its reset, the item asks for
// attention and says why in words; back to normal when the limit resets, with no new reading.
void TestAppDelegate::attentionUntilTheLimitResets_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<qint64>("session");
    QTest::addColumn<bool>("attention");
    QTest::newRow("below 80 % (the default)") << QVariantMap{} << qint64(79) << false;
    QTest::newRow("at 80 % (the default)") << QVariantMap{} << qint64(80) << true;
    // 61 is over 60 but under 95: the lowest threshold decides, wherever it stands in the text.
    QTest::newRow("thresholds of one's own")
        << QVariantMap{{"notifyAt", "95, 60"}} << qint64(61) << true;
    QTest::newRow("no thresholds") << QVariantMap{{"notifyAt", ""}} << qint64(99) << false;
}

void TestAppDelegate::attentionUntilTheLimitResets() {
    QFETCH(QVariantMap, stored);
    QFETCH(qint64, session);
    QFETCH(bool, attention);
    // Leaves just the session and the week in the texts compared below.
    stored.insert("showFable", false);
    stored.insert("showBudget", false);
    ControllerRig rig(1, stored);
    rig.launch();
    const Date start = rig.clock.now();
    // The week's 40 is below every threshold in the table, so only the session can ask for
    // attention.
    const Usage reading{Limit{session, Date{start.secondsSince1970 + 30}}, Limit{40, std::nullopt},
                        std::nullopt};
    QVERIFY(rig.fetcher.complete(UsageResult::ok(reading)));
    const QString figures = QStringLiteral("Session %1 percent, week 40 percent.").arg(session);
    QCOMPARE(rig.item().views.back().attention, attention);
    QCOMPARE(rig.item().views.back().spoken,
             attention ? figures + QStringLiteral(" Near the limit: session.") : figures);

    // The reset comes within the minute: the item is rendered a minute on, and the warning
    // is gone, while the figures are still the last reading's.
    const auto countdown = rig.timers.liveWithPeriod(57);
    QVERIFY(countdown);
    // Goes 27 seconds past the reset at 30 s, without a new reading in between.
    rig.clock.advance(57);
    countdown->fire();
    QCOMPARE(rig.item().views.back().attention, false);
    QCOMPARE(rig.item().views.back().spoken, figures);
    QCOMPARE(rig.item().views.back().title, QStringLiteral("S %1% · W 40%").arg(session));
    // The countdown isn't renewed, as the only reset time of the reading has passed.
    QCOMPARE(rig.timers.live().size(), std::size_t(1));
}

void TestAppDelegate::destroyedControllerIgnoresLateCallbacks() {
    ControllerRig rig(1);
    rig.launch();
    // Taken before the controller is destroyed, so that the timer can still be asked afterwards
    // whether it was stopped.
    auto refresh = rig.timers.live().at(0);
    rig.delegate.reset();
    const std::size_t logLines = rig.log.lines.size();

    QVERIFY(!refresh->live());
    // The fetch was still pending, so its callback runs after the controller is gone. With a live
    // controller both this outcome and the quit sent next would be logged, so an unchanged log
    // shows that neither got through.
    QVERIFY(rig.fetcher.complete(UsageResult::notFound()));
    rig.workspace.send(AppNotification::Name::didTerminate, ControllerRig::claude);
    QCOMPARE(rig.log.lines.size(), logLines);
}

// The timer (and the launch) take an outcome as old as the refresh period; "Refresh now" asks
// for one taken now.
void TestAppDelegate::asksWithTheRightAge() {
    ControllerRig rig(1, {{QStringLiteral("interval"), 300}});
    AppDelegate& delegate = rig.launch();
    // Each fetch is completed before the next is asked for; a request made while busy would be
    // dropped and leave no age. The last can stay pending, since the age is noted at the start.
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    rig.timers.live().at(0)->fire();
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    delegate.menu().perform(refreshNow(rig.item().shown));
    QCOMPARE(rig.fetcher.maxAges, (std::vector<double>{300, 300, 0}));
}

void TestAppDelegate::asksForWhatUsesTheLimits_data() {
    QTest::addColumn<QVariant>("setting"); // "behaviorsInterval"; invalid: none stored
    QTest::addColumn<double>("age");       // asked for at every refresh
    QTest::addColumn<double>("reportAge"); // of the report the outcome brings; negative: none
    QTest::addColumn<bool>("windowAsks");  // opening the history window refreshes
    QTest::newRow("by default, none yet") << QVariant() << 3600.0 << -1.0 << true;
    // A report exactly as old as the limit already counts as too old, so opening the window
    // refreshes.
    QTest::newRow("an hour old") << QVariant() << 3600.0 << 3600.0 << true;
    QTest::newRow("ten minutes old") << QVariant() << 3600.0 << 600.0 << false;
    QTest::newRow("a day, set") << QVariant(86400) << 86400.0 << 3600.0 << false;
    // Zero turns the reports off: refreshes ask with age 0, and opening the window asks for
    // nothing, although there is no report at all.
    QTest::newRow("off") << QVariant(0) << 0.0 << -1.0 << false;
}

// Every refresh asks for a report of what uses the limits at most "behaviorsInterval" old;
// opening the history window refreshes when the one shown is older than that.
void TestAppDelegate::asksForWhatUsesTheLimits() {
    QFETCH(QVariant, setting);
    QFETCH(double, age);
    QFETCH(double, reportAge);
    QFETCH(bool, windowAsks);
    ControllerRig rig(1);
    // Stored before the launch, whose own fetch already carries the age being checked.
    if (setting.isValid())
        rig.settings.stored.insert(QStringLiteral("behaviorsInterval"), setting);
    rig.clock.current = Date{1'748'790'000};
    AppDelegate& delegate = rig.launch();
    Outcome taken{UsageResult::ok(plainReading()), rig.clock.now()};
    if (reportAge >= 0)
        taken.behaviors =
            BehaviorsReport{Behaviors{}, Date{rig.clock.now().secondsSince1970 - reportAge}};
    QVERIFY(rig.fetcher.complete(taken));
    QCOMPARE(rig.fetcher.behaviorsAges, std::vector<double>{age});
    // Comes after the fetch is completed; while busy, the refresh it may ask for would be dropped
    // and the count would stay at 1.
    delegate.menu().showHistory();
    QCOMPARE(rig.fetcher.started, windowAsks ? 2 : 1);
    if (windowAsks)
        QCOMPARE(rig.fetcher.maxAges.back(), 150.0); // the figures from the store, if fresh
}

// A report another process took, or this one's own scan, for the outcome shown: the views show
// it, and no outcome is applied anew (no notification follows from it).
void TestAppDelegate::aNewReportChangesOnlyTheReport() {
    ControllerRig rig(1);
    rig.clock.current = Date{1'748'790'000};
    AppDelegate& delegate = rig.launch();
    const Outcome shown{UsageResult::ok(plainReading()), rig.clock.now()};
    QVERIFY(rig.fetcher.complete(shown));
    // Connected after the first outcome was applied, so both counts start at zero and show only
    // what the reports cause.
    QSignalSpy applied(&delegate, &AppDelegate::outcomeApplied);
    QSignalSpy changed(&delegate, &AppDelegate::stateChanged);
    BehaviorsWindow week;
    week.behaviors = {{"long_context", 31, 402}};
    // Same result and same time as the outcome shown, which is how it is recognized as that
    // outcome with a report added, not as a new one.
    Outcome withReport = shown;
    withReport.behaviors = BehaviorsReport{Behaviors{std::nullopt, week}, rig.clock.now()};
    QVERIFY(rig.fetcher.offer(withReport, QString()));
    QCOMPARE(delegate.accounts().front().behaviors(), withReport.behaviors);
    QCOMPARE(delegate.accounts().front().last, std::optional(withReport));
    QCOMPARE(applied.size(), 0);
    QVERIFY(changed.size() > 0);
    QVERIFY(rig.item().views.back().details.contains(QStringLiteral("Mostly: long context 31%")));
    // The same again changes nothing.
    const int views = static_cast<int>(rig.item().views.size());
    // Accepted, but nothing is rendered: an equal report brings no new view.
    QVERIFY(rig.fetcher.offer(withReport, QString()));
    QCOMPARE(static_cast<int>(rig.item().views.size()), views);
    // A fetch answered by the outcome shown, with a report taken since: the report alone.
    delegate.tick();
    Outcome later = shown;
    week.behaviors = {{"cache_miss", 40, 10}};
    // The clock hasn't moved, so this report has the same time as the one before and differs only
    // in its content; it must still replace it.
    later.behaviors = BehaviorsReport{Behaviors{std::nullopt, week}, rig.clock.now()};
    QVERIFY(rig.fetcher.complete(later));
    QCOMPARE(delegate.accounts().front().behaviors(), later.behaviors);
    QCOMPARE(applied.size(), 0);
    QVERIFY(rig.item().views.back().details.contains(QStringLiteral("Mostly: cache misses 40%")));
}

// An outcome another process stored is shown as if fetched here, with the time it was taken;
// the same outcome arriving again (a fetch that waited for that process) is applied once.
void TestAppDelegate::showsOutcomesOfOtherProcesses() {
    ControllerRig rig(1);
    rig.clock.current = Date{1'748'790'000};
    AppDelegate& delegate = rig.launch();
    QSignalSpy applied(&delegate, &AppDelegate::outcomeApplied);
    // Taken ten seconds before the clock's present, so `updated` shows whether the outcome's own
    // time or that of its arrival is kept.
    const Outcome other{UsageResult::ok(plainReading()), Date{1'748'789'990}};

    QVERIFY(rig.fetcher.offer(other, QString()));
    QCOMPARE(rig.item().titles.last(), plainBar);
    QCOMPARE(delegate.accounts().front().updated, std::optional(other.at));
    QVERIFY(delegate.busy()); // the launch's own fetch is still under way
    QVERIFY(rig.fetcher.complete(other));
    QVERIFY(!delegate.busy());
    // Offered a second time after the fetch has brought it too. Being applied once out of three
    // arrivals keeps it from being announced again.
    QVERIFY(rig.fetcher.offer(other, QString()));
    QCOMPARE(applied.size(), 1);

    // A later problem of another process replaces the reading, as a fetch of this one would.
    QVERIFY(rig.fetcher.offer(Outcome{UsageResult::signedOut(), Date{1'748'790'010}}, QString()));
    QCOMPARE(delegate.accounts().front().usage, std::nullopt);
    QCOMPARE(delegate.accounts().front().problem,
             std::optional<QString>(QStringLiteral("Sign in to Claude Code first (run claude)")));
    QCOMPARE(delegate.refreshStatus(delegate.accounts().front()).outcomeAt,
             std::optional(Date{1'748'790'010}));
    // One for the reading and one for the problem.
    QCOMPARE(applied.size(), 2);
}

// A change of the accounts in the settings file is taken as it happens: a new account is asked
// for at once, or as soon as the refresh under way ends; a change of nothing asks for nothing.
// An outcome another process stored for the default account is the account's that follows the
// tool's own folder.
void TestAppDelegate::followsTheAccountsSetting() {
    ControllerRig rig(1, {{"accounts", R"([{"name":"work","dir":"/w"}])"}});
    AppDelegate& delegate = rig.launch();
    // The function the controller left with the settings. Calling it plays the part of a change to
    // the settings file.
    QVERIFY(rig.settings.follower);
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    rig.settings.follower();
    QCOMPARE(rig.fetcher.started, 1);

    rig.settings.stored.insert(
        "accounts", QStringLiteral(R"([{"name":"work","dir":"/w"},{"name":"home","dir":"/h"}])"));
    // The refresh covers all accounts, not just the new one: the launch asked for work, and now
    // work and home are asked for.
    rig.settings.follower();
    QCOMPARE(delegate.accounts().size(), std::size_t(2));
    QCOMPARE(rig.fetcher.accounts, (QStringList{"work", "work", "home"}));
    QVERIFY(delegate.accounts().front().usage.has_value()); // what is known of work stays

    // During a refresh: the one added is asked for when it ends.
    rig.settings.stored.insert(
        "accounts", QStringLiteral(R"([{"name":"work","dir":"/w"},{"name":"home",)"
                                   R"("dir":"/h"},{"name":"claude","dir":"~/.claude"}])"));
    rig.settings.follower();
    // Still the two fetches from before: the third account waits, because a refresh is under way.
    QCOMPARE(rig.fetcher.pending.size(), std::size_t(2));
    // Both answers are needed to end the refresh; the second of them starts the next one, now for
    // three accounts.
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    QVERIFY(rig.fetcher.complete(UsageResult::ok(plainReading())));
    QCOMPARE(rig.fetcher.accounts.mid(3), (QStringList{"work", "home", "claude"}));
    // Answers whatever is pending until nothing is left, so that no fetch is under way for the
    // part that follows.
    while (rig.fetcher.complete(UsageResult::failed())) {
    }

    // Makes the stored outcome later than the failures just applied.
    rig.clock.advance(10);
    const Outcome stored{UsageResult::ok(plainReading()), rig.clock.now()};
    QVERIFY(rig.fetcher.offer(stored, QString()));
    // The outcome was offered without an account name, and goes to the third account because its
    // folder is ~/.claude, not to the first in the list.
    QCOMPARE(delegate.accounts().at(2).account.name, QStringLiteral("claude"));
    QCOMPARE(delegate.accounts().at(2).updated, std::optional(stored.at));

    // Following one account alone (--account): it stays as it was when the setting drops it,
    // rather than giving way to the default account's figures.
    ControllerRig one(1, {{"accounts", R"([{"name":"work","dir":"/w"},{"name":"h","dir":"/h"}])"}});
    one.make(QStringLiteral("work")).applicationDidFinishLaunching();
    QVERIFY(one.fetcher.complete(UsageResult::ok(plainReading())));
    one.settings.stored.insert("accounts", QStringLiteral(R"([{"name":"h","dir":"/h"}])"));
    one.settings.follower();
    // Neither removed nor replaced by h, and its reading is kept; the fetch list below shows that
    // the change asked for nothing either.
    QCOMPARE(one.delegate->accounts().size(), std::size_t(1));
    QCOMPARE(one.delegate->accounts().front().account, (Account{"work", "/w"}));
    QVERIFY(one.delegate->accounts().front().usage.has_value());
    QCOMPARE(one.fetcher.accounts, QStringList{"work"});
}

// Runs the tests with a QCoreApplication, so they need no display: the status item and menu are
// the rig's and not real widgets.
QTEST_GUILESS_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
