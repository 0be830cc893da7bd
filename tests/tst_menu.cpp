/*
 * Drives a menu delegate inside a test rig and checks both what the menu shows and what its
 * commands do. Each test builds its own ControllerRig, sets the clock, stored settings or fakes it
 * needs, and launches the delegate. Fetch outcomes are then fed in by hand, through run(),
 * settle() or the rig's fetcher. The menu is rebuilt after each change of interest and compared as
 * text by describe(), or as whole items where actions and tags matter. Effects are read from what
 * the fakes recorded: log lines, timers, fetch counts, bar titles and application events. Rig
 * values that launching already uses have to be set before launch().
 */
#include "app/StatusMenuDelegate.h"
#include "fakes/ControllerRig.h"

#include <QtTest>
#include <ctime>

using namespace meterling;
using namespace meterling::fakes;

namespace {

// 2025-06-15 14:00:00 UTC; the test runs in UTC with a 24-hour short time format.
constexpr double twoPM = 1'749'996'000;

// Unscoped on purpose of use: the steps convert to int by themselves, so a test row can list them
// in a QList<int>, and rows() casts each one back before passing it to run().
enum Step {
    ok42,
    okWeek130,
    okWeek40NoReset,
    okWeek100NoReset,
    failed,
    notFound,
    fetch,
    wait,
    quit
};

// Resets are offsets from `now`, so a reading taken at any moment starts with the same countdown.
// In the default case 11250 seconds is 3h 7m 30s, which shows as "3h 7m", and 72 hours shows as
// "3d 0h".
Usage reading(Step step, Date now) {
    auto at = [&](double seconds) {
        return Date{now.secondsSince1970 + seconds};
    };
    switch (step) {
    case okWeek130:
        return Usage{Limit{10, std::nullopt}, Limit{130, at(24 * 3600)}, std::nullopt};
    case okWeek40NoReset:
        return Usage{std::nullopt, Limit{40, std::nullopt}, std::nullopt};
    case okWeek100NoReset:
        return Usage{std::nullopt, Limit{100, std::nullopt}, std::nullopt};
    // ok42 lands here, and so would a step without a reading of its own. run() asks for a reading
    // only after it has ruled out failed and notFound.
    default:
        return Usage{Limit{42, at(11250)}, Limit{40, at(72 * 3600)}, Limit{3, std::nullopt}};
    }
}

// Brings the rig's controller through one step; outcomes start a fetch first when none runs.
void run(ControllerRig& rig, Step step) {
    // The first three steps act on the delegate, clock or workspace and return at once; what
    // remains are fetch outcomes, which need a pending fetch to answer.
    switch (step) {
    case fetch:
        rig.delegate->tick();
        return;
    case wait:
        // Ten minutes on the clock, with no outcome delivered. A reading taken at 14:00 with 3h 7m
        // to its reset then shows 2h 57m, and a failure that follows is stamped 14:10.
        rig.clock.advance(600);
        return;
    case quit:
        rig.workspace.send(AppNotification::Name::didTerminate, ControllerRig::claude);
        return;
    default:
        break;
    }
    // Launching leaves a fetch pending unless the controller is paused, so the first outcome
    // answers that one. In {ok42, wait, failed} ok42 needs no tick, while failed finds nothing
    // pending and has to start a fetch before it can end it.
    if (rig.fetcher.pending.empty())
        rig.delegate->tick();
    // The nested conditional evaluates one branch only, so reading() is not called for the two
    // outcomes that carry no usage. The time is taken here, after any wait, which keeps the resets
    // relative to the moment of the outcome.
    const UsageResult result =
        step == failed ? UsageResult::failed()
        : step == notFound
            ? UsageResult::notFound(ToolSearch{{"~/.local/bin/claude", "PATH (/usr/bin)"}, {}})
            : UsageResult::ok(reading(step, rig.clock.now()));
    // QVERIFY leaves only this helper when it fails, not the test that called it. A caller that
    // runs several steps has to look at QTest::currentTestFailed() itself, as rows() does.
    QVERIFY(rig.fetcher.complete(result));
}

// Lets a fetch under way end in failure, so that the controller is idle.
void settle(ControllerRig& rig) {
    // The call in the condition does the work: it ends one pending fetch and returns false once
    // none is left. With several accounts this ends the fetch of each of them.
    while (rig.fetcher.complete(UsageResult::failed())) {
    }
}

// One line per item: "---" for a separator; commands and submenus show "(off) " when disabled
// and "[x] " when checked; a submenu lists its items after " > ".
QString describe(const MenuItem& item) {
    // Separators return early because they have no title or state worth showing.
    if (item.kind == MenuItem::Kind::separator)
        return QStringLiteral("---");
    QString text;
    // Information and status rows are disabled as well, but they are left unmarked here: the
    // "(off)" prefix is kept for items a user could otherwise choose.
    if (item.kind == MenuItem::Kind::command || item.kind == MenuItem::Kind::submenu) {
        if (!item.enabled)
            text += QStringLiteral("(off) ");
        if (item.checked)
            text += QStringLiteral("[x] ");
    }
    text += item.title;
    // Children go through this same function, so their check marks and disabled state show too, as
    // in "Refresh every > [x] 150 seconds | 5 minutes | 10 minutes".
    if (item.kind == MenuItem::Kind::submenu) {
        QStringList children;
        for (const MenuItem& child : item.submenu)
            children << describe(child);
        text += QStringLiteral(" > ") + children.join(QStringLiteral(" | "));
    }
    return text;
}

// Row n of the menu becomes element n - 1 of the list, which lets the tests slice sections out
// with mid().
QStringList describe(const Menu& menu) {
    QStringList lines;
    for (const MenuItem& item : menu)
        lines << describe(item);
    return lines;
}

// Starts from an empty menu on each call, so the result reflects the delegate's state at that
// moment. Items held from an earlier build keep their old check marks, which is why the tests
// build again after performing an action.
Menu build(AppDelegate& delegate) {
    Menu menu;
    delegate.menu().menuNeedsUpdate(menu);
    return menu;
}

// The first top-level item with `action`.
MenuItem itemWith(AppDelegate& delegate, MenuAction action) {
    // Submenus are not searched, so an interval choice or an account folder cannot be found this
    // way. The item is returned as a copy and outlives the temporary menu.
    for (const MenuItem& item : build(delegate)) {
        if (item.action == action)
            return item;
    }
    // A missing item does not fail the test: a default item comes back. Where presence matters,
    // the caller has to compare the action, as historyWindow() does.
    return MenuItem{};
}

// The expected text with nothing stored: 150 seconds is the default interval.
const QString every150 = QStringLiteral("Refresh every > [x] 150 seconds | 5 minutes | 10 minutes");
// The defaults in menu order, with the login item last. Rows that need another login state take
// the first five with mid(0, 5) and append their own sixth.
const QStringList switchesOn{"[x] Show Fable in menu bar",
                             "[x] Show daily budget in menu bar",
                             "Show highest other limit in menu bar",
                             "[x] Only refresh while Claude is open",
                             "[x] Notify near limits",
                             "Launch at login"};
const QStringList noReading{"Session -", "Week -", "Fable -", "Daily budget -"};
// The same reading ten minutes on. The week's 60% is now spread over 71h 50m, about 2.993 days,
// which gives 20.05 and is expected as 21%, whereas the full three days give exactly 20%.
const QStringList reading42Later{"Session 42% · resets in 2h 57m", "Week 40% · resets in 2d 23h",
                                 "Fable 3%", "Daily budget 21% · 60% left over 2d 23h"};
const QStringList reading42{"Session 42% · resets in 3h 7m", "Week 40% · resets in 3d 0h",
                            "Fable 3%", "Daily budget 20% · 60% left over 3d 0h"};

} // namespace

// Qt Test runs the private slots in turn and calls a slot whose name ends in _data first, to fill
// the table for the test of the same name. No rig is shared between tests, so their order does not
// matter.
class TestMenu : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void itemsCarryTheirActions();
    void intervalChoice_data();
    void intervalChoice();
    void switches_data();
    void switches();
    void loginToggle_data();
    void loginToggle();
    void statusLineToggle();
    void accountSections();
    void addingAnAccountKeepsTheDefaultOne();
    void folderNamesShowWithoutControls();
    void aboutWindow_data();
    void aboutWindow();
    void historyWindow();
    void limitLinesEndWithTheForecast();
    void theDefaultFoldersAccountHasItsReadings();
    void accountsSettingProblemsAreSaid();
    void whatUsesTheLimits_data();
    void whatUsesTheLimits();
};

void TestMenu::rows_data() {
    // The values streamed into each row must follow the order and exact types of these columns,
    // which is why the tables spell out types such as QVariantMap and QList<int>.
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("instances");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("login");
    // Rows 1-4, the status line and what goes with its problem.
    QTest::addColumn<QStringList>("details");
    // This text and the next one are single rows of the menu, the refresh command and the interval
    // submenu with its check mark.
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<QString>("every");
    QTest::addColumn<QStringList>("switches"); // rows 10-14

    // The command is disabled in two situations, while a fetch is running and while the controller
    // is paused. After a failure or a problem it is enabled, so the user can try again.
    const QString refreshOn = QStringLiteral("Refresh now");
    const QString refreshOff = QStringLiteral("(off) Refresh now");
    const QString pausedLine = QStringLiteral("Paused · Claude isn't open");

    // No steps are run, so the fetch started by launching is still pending: the status says so and
    // the refresh command is off.
    QTest::newRow("no reading yet")
        << QVariantMap{} << 1 << QList<int>{} << true << 0 << noReading + QStringList{"Updating…"}
        << refreshOff << every150 << switchesOn;
    // With no instance of the watched app the controller starts out paused, and without an earlier
    // success there is no "updated" time to append.
    QTest::newRow("paused, never updated")
        << QVariantMap{} << 0 << QList<int>{} << true << 0 << noReading + QStringList{pausedLine}
        << refreshOff << every150 << switchesOn;
    // Pausing keeps the last reading. Its countdowns go on shrinking with the clock, while the
    // "updated" time stays at the 14:00 of the fetch.
    QTest::newRow("paused with updated")
        << QVariantMap{} << 1 << QList<int>{ok42, wait, quit} << true << 0
        << reading42Later + QStringList{pausedLine + " · updated 14:00"} << refreshOff << every150
        << switchesOn;
    // The failures at 14:10 and 14:20 drop the reading but leave the time of the last success.
    // Once the app quits, the paused line takes the place of the problem and its hints.
    QTest::newRow("paused hides problem and failure")
        << QVariantMap{} << 1 << QList<int>{ok42, wait, failed, wait, notFound, quit} << true << 0
        << noReading + QStringList{pausedLine + " · updated 14:00"} << refreshOff << every150
        << switchesOn;
    // A problem takes up three rows: what is wrong, where the search looked, and what to set. They
    // replace the plain "Update failed" line of the failure ten minutes before.
    QTest::newRow("problem with failedAt and updated")
        << QVariantMap{} << 1 << QList<int>{ok42, wait, failed, wait, notFound} << true << 0
        << noReading + QStringList{"Claude Code not found",
                                   "Looked in ~/.local/bin/claude, PATH (/usr/bin).",
                                   "Set claudePath in Meterling.conf to the full path of claude."}
        << refreshOn << every150 << switchesOn;
    QTest::newRow("failedAt with updated")
        << QVariantMap{} << 1 << QList<int>{ok42, wait, failed} << true << 0
        << noReading + QStringList{"Update failed 14:10"} << refreshOn << every150 << switchesOn;
    // A refresh under way does not blank the rows: the old reading and its time stay until the
    // outcome arrives, and only the command is disabled.
    QTest::newRow("busy with updated")
        << QVariantMap{} << 1 << QList<int>{ok42, wait, fetch} << true << 0
        << reading42Later + QStringList{"Updated 14:00"} << refreshOff << every150 << switchesOn;
    QTest::newRow("limits with and without reset time")
        << QVariantMap{} << 1 << QList<int>{ok42} << true << 0
        << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150 << switchesOn;
    // Usage above 100% is shown as it is, but what is left stops at 0 rather than going to -30, so
    // the budget over the remaining day is 0% too.
    QTest::newRow("week 130 with a reset time")
        << QVariantMap{} << 1 << QList<int>{okWeek130} << true << 0
        << QStringList{"Session 10%", "Week 130% · resets in 1d 0h", "Fable -",
                       "Daily budget 0% · 0% left over 1d 0h", "Updated 14:00"}
        << refreshOn << every150 << switchesOn;
    // 60% is left, but without a reset time there is no number of days to divide it by, so the
    // budget stays a dash.
    QTest::newRow("week without a reset time, no budget")
        << QVariantMap{} << 1 << QList<int>{okWeek40NoReset} << true << 0
        << QStringList{"Session -", "Week 40%", "Fable -", "Daily budget -", "Updated 14:00"}
        << refreshOn << every150 << switchesOn;
    // With nothing left the budget is 0% however long the week still runs, so here it can be given
    // without a reset time.
    QTest::newRow("week without a reset time, used up")
        << QVariantMap{} << 1 << QList<int>{okWeek100NoReset} << true << 0
        << QStringList{"Session -", "Week 100%", "Fable -", "Daily budget 0%", "Updated 14:00"}
        << refreshOn << every150 << switchesOn;
    // A stored 60 seconds matches none of the three choices, so no radio item is checked, not even
    // the default.
    QTest::newRow("interval outside the choices")
        << QVariantMap{{"interval", 60}} << 1 << QList<int>{ok42} << true << 0
        << reading42 + QStringList{"Updated 14:00"} << refreshOn
        << "Refresh every > 150 seconds | 5 minutes | 10 minutes" << switchesOn;
    QTest::newRow("interval of 5 minutes")
        << QVariantMap{{"interval", 300}} << 1 << QList<int>{ok42} << true << 0
        << reading42 + QStringList{"Updated 14:00"} << refreshOn
        << "Refresh every > 150 seconds | [x] 5 minutes | 10 minutes" << switchesOn;
    // The switch governs the menu bar text only; the limit's row in the menu remains.
    QTest::newRow("showFable off keeps the Fable line")
        << QVariantMap{{"showFable", false}} << 1 << QList<int>{ok42} << true << 0
        << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150
        << QStringList{"Show Fable in menu bar",
                       "[x] Show daily budget in menu bar",
                       "Show highest other limit in menu bar",
                       "[x] Only refresh while Claude is open",
                       "[x] Notify near limits",
                       "Launch at login"};
    // With the switch off, zero instances no longer pause the controller, so launching starts a
    // fetch and ok42 can be delivered. Hiding the budget from the bar likewise leaves its row in
    // the menu.
    QTest::newRow("not paused without the watched app when the switch is off")
        << QVariantMap{{"onlyWhileClaude", false}, {"showBudget", false}} << 0 << QList<int>{ok42}
        << true << 0 << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150
        << QStringList{"[x] Show Fable in menu bar",
                       "Show daily budget in menu bar",
                       "Show highest other limit in menu bar",
                       "Only refresh while Claude is open",
                       "[x] Notify near limits",
                       "Launch at login"};
    QTest::newRow("login enabled")
        << QVariantMap{} << 1 << QList<int>{ok42} << true << 1
        << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150
        << switchesOn.mid(0, 5) + QStringList{"[x] Launch at login"};
    // A login item that still waits for approval is shown unchecked, the same as one that is not
    // registered.
    QTest::newRow("login requires approval")
        << QVariantMap{} << 1 << QList<int>{ok42} << true << 2
        << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150 << switchesOn;
    // The item is disabled, yet its check mark still follows the login status, which is enabled
    // here.
    QTest::newRow("started outside the install location")
        << QVariantMap{} << 1 << QList<int>{ok42} << false << 1
        << reading42 + QStringList{"Updated 14:00"} << refreshOn << every150
        << switchesOn.mid(0, 5) + QStringList{"(off) [x] Launch at login"};
}

void TestMenu::rows() {
    QFETCH(QVariantMap, stored);
    QFETCH(int, instances);
    QFETCH(QList<int>, steps);
    QFETCH(bool, installed);
    QFETCH(int, login);
    QFETCH(QStringList, details);
    QFETCH(QString, refresh);
    QFETCH(QString, every);
    QFETCH(QStringList, switches);

    // All fakes are set before launch(), because launching can already start the first fetch and
    // the clock stamps what follows.
    ControllerRig rig(instances, stored);
    rig.clock.current = Date{twoPM};
    rig.app.installed = installed;
    // The table holds plain integers that must match the order of LoginItem::Status: 0 not
    // registered, 1 enabled, 2 requires approval. loginToggle_data() uses 3 for not found as well.
    rig.login.current = static_cast<LoginItem::Status>(login);
    rig.launch();
    for (int step : steps) {
        // The check after each step stops the row at the first one that failed; later steps would
        // run on a state the row does not describe.
        run(rig, static_cast<Step>(step));
        if (QTest::currentTestFailed())
            return;
    }

    // `details` is split at four: the limit rows come before the separator, and the status with
    // whatever explains it comes after. The status part may be one row or three, so the rows below
    // it have no fixed position in this test.
    const QStringList expected = details.mid(0, 4) + QStringList{"---"} + details.mid(4) +
                                 QStringList{refresh} + QStringList{every, "---"} + switches +
                                 QStringList{"Show in Claude Code's status line",
                                             "Add account… > Other folder…",
                                             "---",
                                             "Usage History…",
                                             "About Meterling",
                                             "Quit"};
    QCOMPARE(describe(build(*rig.delegate)), expected);
}

// Compares whole items, where rows() compares text, so a wrong action, key, tag or setting is
// caught even when the title is right.
void TestMenu::itemsCarryTheirActions() {
    ControllerRig rig(1);
    rig.clock.current = Date{twoPM};
    rig.launch();
    run(rig, ok42);

    // Information rows are disabled, since they are there to be read and not chosen.
    auto info = [](const QString& title, MenuItem::Kind kind = MenuItem::Kind::info) {
        MenuItem item;
        item.kind = kind;
        item.title = title;
        item.enabled = false;
        return item;
    };
    // The kind is not set, so a command relies on MenuItem's default kind, and the expected items
    // below rely on the other defaults in the same way.
    auto command = [](const QString& title, MenuAction action, const QString& key = {}) {
        MenuItem item;
        item.title = title;
        item.action = action;
        item.keyEquivalent = key;
        return item;
    };
    MenuItem separator;
    separator.kind = MenuItem::Kind::separator;

    MenuItem every;
    every.kind = MenuItem::Kind::submenu;
    every.title = "Refresh every";
    const std::pair<int, const char*> intervals[] = {
        {150, "150 seconds"}, {300, "5 minutes"}, {600, "10 minutes"}};
    for (auto [seconds, title] : intervals) {
        // The tag carries the interval in seconds to the action. intervalChoice() checks that this
        // same number ends up in the settings.
        MenuItem choice = command(title, MenuAction::setInterval);
        choice.toggle = MenuItem::Toggle::radio;
        choice.tag = seconds;
        choice.checked = seconds == 150;
        every.submenu.push_back(choice);
    }
    // The first nine rows. The loops and single items below must be added in menu order, because
    // the comparison goes by position.
    Menu expected{info(reading42[0]),
                  info(reading42[1]),
                  info(reading42[2]),
                  info(reading42[3]),
                  separator,
                  info("Updated 14:00", MenuItem::Kind::status),
                  command("Refresh now", MenuAction::tick, "r"),
                  every,
                  separator};
    const std::pair<const char*, const char*> switches[] = {
        {"Show Fable in menu bar", "showFable"},
        {"Show daily budget in menu bar", "showBudget"},
        {"Show highest other limit in menu bar", "showOtherLimit"},
        {"Only refresh while Claude is open", "onlyWhileClaude"},
        {"Notify near limits", "notify"}};
    for (auto [title, key] : switches) {
        // Each switch carries its settings key and default value. Nothing is stored in this rig,
        // so the check mark has to equal the default.
        MenuItem toggle = command(title, MenuAction::toggleSetting);
        toggle.toggle = MenuItem::Toggle::checkmark;
        toggle.checked = QByteArray(key) != "showOtherLimit"; // off by default
        toggle.setting = BoolSetting{key, QByteArray(key) != "showOtherLimit"};
        expected.push_back(toggle);
    }
    // Both toggles start unchecked and carry no BoolSetting, unlike the five above: their state
    // comes from the login item and from Claude Code's status line setup.
    for (auto [title, action] :
         {std::pair{"Launch at login", MenuAction::toggleLogin},
          std::pair{"Show in Claude Code's status line", MenuAction::toggleStatusLine}}) {
        MenuItem toggle = command(title, action);
        toggle.toggle = MenuItem::Toggle::checkmark;
        expected.push_back(toggle);
    }
    // This rig offers no login folders, so the submenu holds only the command that lets the user
    // choose one.
    MenuItem add;
    add.kind = MenuItem::Kind::submenu;
    add.title = "Add account…";
    add.submenu.push_back(command("Other folder…", MenuAction::chooseAccountFolder));
    expected.push_back(add);
    expected.push_back(separator);
    expected.push_back(command("Usage History…", MenuAction::showHistory));
    expected.push_back(command("About Meterling", MenuAction::showAbout));
    expected.push_back(command("Quit", MenuAction::terminate, "q"));

    // The menu passed in already has an item, as when it is opened a second time. The update has
    // to replace it; appending would give 22 rows and shift each of them by one.
    Menu menu{command("left over from the last opening", MenuAction::tick)};
    rig.delegate->menu().menuNeedsUpdate(menu);
    // 9 rows, 5 switches, 2 toggles and the last 5 make 21. A wrong size ends the test here,
    // before the loop can index past the end of `expected`.
    QCOMPARE(menu.size(), std::size_t(21));
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (!(menu[i] == expected[i]))
            QFAIL(qPrintable(QStringLiteral("row %1 differs: %2").arg(i + 1).arg(menu[i].title)));
    }

    // The two commands that leave the controller's own state.
    const int fetches = rig.fetcher.started;
    // run() has completed the earlier fetch, so the controller is idle and the command starts
    // exactly one new fetch. Index 6 is the refresh command and index 20 the last row, Quit.
    rig.delegate->menu().perform(menu[6]);
    QCOMPARE(rig.fetcher.started, fetches + 1);
    rig.delegate->menu().perform(menu[20]);
    QCOMPARE(rig.app.events.last(), QString("terminate"));
}

void TestMenu::intervalChoice_data() {
    // The position in the interval submenu, counted from 0.
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("150 seconds") << 0 << false << qint64(150);
    QTest::newRow("5 minutes") << 1 << false << qint64(300);
    QTest::newRow("10 minutes") << 2 << false << qint64(600);
    QTest::newRow("10 minutes while paused") << 2 << true << qint64(600);
}

void TestMenu::intervalChoice() {
    QFETCH(int, choice);
    QFETCH(bool, paused);
    QFETCH(qint64, seconds);

    ControllerRig rig(paused ? 0 : 1);
    AppDelegate& delegate = rig.launch();
    // Ends the launch fetch first, so a fetch counted after the choice can only come from the
    // choice itself. When paused there is nothing to end and the loop stops at once.
    settle(rig);
    // Holds on to the running timers, so that it can be checked afterwards that they were stopped.
    // An old timer left alive would keep refreshing at the old period beside the new one.
    const auto oldTimers = rig.timers.live();
    const int fetches = rig.fetcher.started;
    const std::size_t logLines = rig.log.lines.size();

    // Index 7 is the interval submenu: four limits, a separator, the status and the refresh
    // command come before it. This holds as long as the status takes a single row.
    delegate.menu().perform(build(delegate).at(7).submenu.at(choice));

    QCOMPARE(rig.settings.stored.value("interval").toLongLong(), seconds);
    for (const auto& timer : oldTimers)
        QVERIFY(!timer->live());
    const auto live = rig.timers.live();
    // While paused the choice is stored but starts nothing: no timer, no fetch, and one "paused"
    // line in the log. Otherwise it restarts the timer even when 150 seconds, the default, is
    // chosen again.
    if (paused) {
        QVERIFY(live.empty());
        QCOMPARE(rig.fetcher.started, fetches);
        QCOMPARE(rig.log.messages(logLines), QStringList{"paused"});
    } else {
        // A fetch at once, and the new period counts from then.
        QCOMPARE(rig.fetcher.started, fetches + 1);
        QCOMPARE(live.size(), std::size_t(1));
        QCOMPARE(live[0]->period, double(seconds));
        QVERIFY(rig.log.messages(logLines).isEmpty());
    }
    // Built anew, because the check marks of the earlier menu do not change. Exactly the chosen
    // item may be checked.
    const Menu after = build(delegate);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(after.at(7).submenu.at(i).checked, i == choice);
}

void TestMenu::switches_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("instances");
    // Counted from 0, so showFable at 9 is the tenth row of the menu.
    QTest::addColumn<int>("row"); // -1: an item that carries no key
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("newTimers");
    QTest::addColumn<int>("newFetches");
    QTest::addColumn<bool>("timer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("dimmed");

    // The bar without a reading. The launch fetch is made to fail before the switch is used, so
    // each part shows a dash.
    const QString bar = QStringLiteral("S - · W - · F - · L -");
    QTest::newRow("showFable") << QVariantMap{} << 1 << 9
                               << QStringList{"showFable = false", "bar: S - · W - · L -"} << 0 << 0
                               << true << "S - · W - · L -" << false;
    QTest::newRow("showBudget") << QVariantMap{} << 1 << 10
                                << QStringList{"showBudget = false", "bar: S - · W - · F -"} << 0
                                << 0 << true << "S - · W - · F -" << false;
    // Turning the condition off ends the pause: a timer and a fetch start, and the bar is logged
    // again because it loses its "(paused)" mark.
    QTest::newRow("onlyWhileClaude off while the watched app is absent")
        << QVariantMap{} << 0 << 12 << QStringList{"onlyWhileClaude = false", "bar: " + bar} << 1
        << 1 << true << bar << false;
    // The reverse: the running timer stops, none is made, and the bar keeps its text but is
    // dimmed.
    QTest::newRow("onlyWhileClaude on while the watched app is absent")
        << QVariantMap{{"onlyWhileClaude", false}} << 0 << 12
        << QStringList{"onlyWhileClaude = true", "paused", "bar: " + bar + " (paused)"} << 0 << 0
        << false << bar << true;
    // The bar does not change here, so it is not logged, yet the timer is renewed and a fetch
    // starts, just as when a pause ends.
    QTest::newRow("onlyWhileClaude off while the watched app runs")
        << QVariantMap{} << 1 << 12 << QStringList{"onlyWhileClaude = false"} << 1 << 1 << true
        << bar << false;
    // This one is off by default, so using it stores true. With no reading there is no other limit
    // to add, and the bar stays the same.
    QTest::newRow("showOtherLimit")
        << QVariantMap{} << 1 << 11 << QStringList{"showOtherLimit = true"} << 0 << 0 << true << bar
        << false;
    QTest::newRow("notify") << QVariantMap{} << 1 << 13 << QStringList{"notify = false"} << 0 << 0
                            << true << bar << false;
    QTest::newRow("no key") << QVariantMap{} << 1 << -1 << QStringList{} << 0 << 0 << true << bar
                            << false;
}

void TestMenu::switches() {
    QFETCH(QVariantMap, stored);
    QFETCH(int, instances);
    QFETCH(int, row);
    QFETCH(QStringList, log);
    QFETCH(int, newTimers);
    QFETCH(int, newFetches);
    QFETCH(bool, timer);
    QFETCH(QString, title);
    QFETCH(bool, dimmed);

    ControllerRig rig(instances, stored);
    AppDelegate& delegate = rig.launch();
    // The counts below are taken after launching and settling, so the differences belong to the
    // switch alone.
    settle(rig);
    const QVariantMap storedBefore = rig.settings.stored;
    const std::size_t logLines = rig.log.lines.size();
    // `made` counts timers ever created and live() those still running. Both are needed: a renewed
    // timer adds one to the first and leaves the second at 1.
    const std::size_t timers = rig.timers.made.size();
    const int fetches = rig.fetcher.started;
    const qsizetype titles = rig.item().titles.size();

    // The row of -1 uses this bare item. It has the toggle action but no setting, so performing it
    // must store nothing and leave the bar untouched.
    MenuItem sender;
    sender.action = MenuAction::toggleSetting;
    if (row >= 0)
        sender = build(delegate).at(row);
    delegate.menu().perform(sender);

    QCOMPARE(rig.log.messages(logLines), log);
    QCOMPARE(int(rig.timers.made.size() - timers), newTimers);
    QCOMPARE(rig.fetcher.started - fetches, newFetches);
    QCOMPARE(rig.timers.live().size(), std::size_t(timer ? 1 : 0));
    QCOMPARE(rig.item().titles.last(), title);
    QCOMPARE(rig.item().dimming.last(), dimmed);
    if (row < 0) {
        QCOMPARE(rig.settings.stored, storedBefore);
        QCOMPARE(rig.item().titles.size(), titles);
    } else {
        // `sender` is a copy from before the action, so its check mark is the old state. The
        // stored value and the rebuilt item both have to show the opposite.
        const QString key = sender.setting->name();
        QCOMPARE(rig.settings.stored.value(key).toBool(), !sender.checked);
        QCOMPARE(build(delegate).at(row).checked, !sender.checked);
    }
}

void TestMenu::loginToggle_data() {
    QTest::addColumn<int>("status");
    // Given separately from the failure flag, since a call may fail and still leave the item
    // waiting for approval.
    QTest::addColumn<int>("after"); // the status the call leaves behind
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("calls");

    // Only an enabled item is unregistered; each of the other three states leads to a register
    // call.
    QTest::newRow("enabled: unregister") << 1 << 0 << false << QStringList{"unregister"};
    QTest::newRow("enabled: unregister fails") << 1 << 1 << true << QStringList{"unregister"};
    QTest::newRow("not registered: register") << 0 << 1 << false << QStringList{"register"};
    // Whether the system settings open depends on the status after registering, not on the call's
    // success: the failing rows that end in 2 open them, and those that end in 0 or 3 do not.
    QTest::newRow("not registered: register, approval needed")
        << 0 << 2 << false << QStringList{"register", "openSettings"};
    QTest::newRow("not registered: register fails") << 0 << 0 << true << QStringList{"register"};
    QTest::newRow("requires approval: register again, still needed")
        << 2 << 2 << false << QStringList{"register", "openSettings"};
    QTest::newRow("requires approval: register fails, still needed")
        << 2 << 2 << true << QStringList{"register", "openSettings"};
    QTest::newRow("not found: register fails") << 3 << 3 << true << QStringList{"register"};
    QTest::newRow("not found: register fails, approval needed")
        << 3 << 2 << true << QStringList{"register", "openSettings"};
}

void TestMenu::loginToggle() {
    QFETCH(int, status);
    QFETCH(int, after);
    QFETCH(bool, fails);
    QFETCH(QStringList, calls);

    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    // Set after launching, which works because the item's state is looked up when the menu is
    // built.
    rig.login.current = static_cast<LoginItem::Status>(status);
    // Both outcomes get the same status, and both errors the same text below, so a row need not
    // say which call it expects; `calls` checks that.
    rig.login.afterRegister = rig.login.afterUnregister = static_cast<LoginItem::Status>(after);
    const QString failure = QStringLiteral("The autostart folder is not writable");
    if (fails)
        rig.login.registerError = rig.login.unregisterError = failure;
    const std::size_t logLines = rig.log.lines.size();

    delegate.menu().perform(itemWith(delegate, MenuAction::toggleLogin));

    QCOMPARE(rig.login.calls, calls);
    QCOMPARE(rig.log.messages(logLines),
             fails ? QStringList{"launch at login: " + failure} : QStringList{});
    if (fails)
        QCOMPARE(rig.log.lines.back().level, LogLevel::error);
    // The mark follows the real status rather than the wish: a failed unregister leaves 1, so the
    // item is still checked.
    QCOMPARE(itemWith(delegate, MenuAction::toggleLogin).checked, after == 1);
}

// The switch follows Claude Code's settings; one that cannot be changed (a status line of the
// user's own) is logged as an error and stays as it was.
void TestMenu::statusLineToggle() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    QVERIFY(!itemWith(delegate, MenuAction::toggleStatusLine).checked);
    // The item is fetched again for each use, so each action is performed with the state as it
    // stands. The recorded calls, "on" and then "off", show that the direction was chosen from it.
    delegate.menu().perform(itemWith(delegate, MenuAction::toggleStatusLine));
    QVERIFY(itemWith(delegate, MenuAction::toggleStatusLine).checked);
    delegate.menu().perform(itemWith(delegate, MenuAction::toggleStatusLine));
    QVERIFY(!itemWith(delegate, MenuAction::toggleStatusLine).checked);
    QCOMPARE(rig.statusLine.calls, (QStringList{"on", "off"}));

    rig.statusLine.refusal = QStringLiteral("settings.json already sets up a status line");
    const std::size_t logLines = rig.log.lines.size();
    delegate.menu().perform(itemWith(delegate, MenuAction::toggleStatusLine));
    QVERIFY(!itemWith(delegate, MenuAction::toggleStatusLine).checked);
    QCOMPARE(rig.log.messages(logLines),
             QStringList{"status line: settings.json already sets up a status line"});
    QCOMPARE(rig.log.lines.back().level, LogLevel::error);
}

// Two accounts: a section each, the compact bar text, one failing not hiding the other, a
// choice of which the bar shows, and removing one.
void TestMenu::accountSections() {
    const QString accounts = QStringLiteral(
        R"([{"name":"work","dir":"/w/.claude-work"},{"name":"home","dir":"/h/.claude"}])");
    // The two switches are off to leave only S and W in the bar, which keeps the expected titles
    // short.
    ControllerRig rig(1, {{"accounts", accounts}, {"showFable", false}, {"showBudget", false}});
    rig.clock.current = Date{twoPM};
    AppDelegate& delegate = rig.launch();
    // Fetches start in the order of the setting and complete() answers the oldest one, so the
    // first outcome below belongs to "work" and the second to "home".
    QCOMPARE(rig.fetcher.accounts, (QStringList{"work", "home"}));
    QVERIFY(rig.fetcher.complete(
        UsageResult::ok(Usage{Limit{42, std::nullopt}, Limit{40, std::nullopt}, std::nullopt})));
    QVERIFY(rig.fetcher.complete(UsageResult::signedOut()));
    // The delegate is busy until the last account has its outcome, so this holds only after both.
    QVERIFY(!delegate.busy());
    // With several accounts the separator dot stands between accounts and no longer between the
    // limits of one.
    QCOMPARE(rig.item().titles.last(), QStringLiteral("work S 42% W 40% · home S - W -"));

    const QStringList rows = describe(build(delegate));
    // A section has seven rows: the name, four limits, a separator and the status. Two of them
    // make the 14 compared here.
    QCOMPARE(rows.mid(0, 14),
             (QStringList{"work", "Session 42%", "Week 40%", "Fable -", "Daily budget -", "---",
                          "Updated 14:00", "home", "Session -", "Week -", "Fable -",
                          "Daily budget -", "---", "Sign in to Claude Code first (run claude)"}));
    QVERIFY(rows.contains("Menu bar shows > [x] All accounts | work | home"));
    QVERIFY(rows.contains("Remove account > work | home"));

    delegate.menu().perform(itemWith(delegate, MenuAction::tick)); // refresh: both again
    QCOMPARE(rig.fetcher.pending.size(), std::size_t(2));
    // The failure goes to "work" and drops its reading, while "home" gets its first one; each
    // account changes only with its own outcome.
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    QVERIFY(rig.fetcher.complete(
        UsageResult::ok(Usage{Limit{8, std::nullopt}, Limit{12, std::nullopt}, std::nullopt})));
    QCOMPARE(rig.item().titles.last(), QStringLiteral("work S - W - · home S 8% W 12%"));

    MenuItem shows;
    // The account's name travels in representedObject, and the handlers are called directly with
    // an item that holds nothing else.
    shows.representedObject = QStringLiteral("home");
    delegate.menu().setPanelAccount(shows);
    // With one account chosen the bar returns to the plain form without a name.
    QCOMPARE(rig.item().titles.last(), QStringLiteral("S 8% · W 12%"));

    MenuItem remove;
    remove.representedObject = QStringLiteral("work");
    delegate.menu().removeAccount(remove);
    // The remaining entry is written back with its keys in alphabetical order, dir before name,
    // though the setting began with name.
    QCOMPARE(rig.settings.stored.value("accounts").toString(),
             QStringLiteral(R"([{"dir":"/h/.claude","name":"home"}])"));
    QCOMPARE(delegate.accounts().size(), std::size_t(1));
    QCOMPARE(rig.item().titles.last(), QStringLiteral("S 8% · W 12%")); // one account: plain
}

// The first account added beside the default one keeps the default one, under a name of its
// own and with its readings; the folders already followed (the default account's too) are not
// offered.
void TestMenu::addingAnAccountKeepsTheDefaultOne() {
    ControllerRig rig(1);
    // Both folders exist as logins, but the first is the default account's own and must not be
    // offered again.
    rig.logins.folders = {QDir::homePath() + "/.claude", QDir::homePath() + "/.claude-work"};
    AppDelegate& delegate = rig.launch();
    Menu menu = build(delegate);
    const auto add = std::find_if(menu.begin(), menu.end(), [](const MenuItem& item) {
        return item.title == QStringLiteral("Add account…");
    });
    // Guards the dereference below: find_if returns end() when the item is missing.
    QVERIFY(add != menu.end());
    QCOMPARE(describe(*add), QStringLiteral("Add account… > ~/.claude-work | Other folder…"));
    delegate.menu().perform(add->submenu.at(0));
    // One click turns one account into two, because the default account has to be written down
    // beside the new one. The new name comes from the folder: ".claude-work" gives "work".
    QCOMPARE(delegate.accounts().size(), std::size_t(2));
    QCOMPARE(delegate.accounts()[0].account.name, QStringLiteral("claude"));
    QVERIFY(delegate.accounts()[0].account.storedName() == QString()); // the default one's
    QCOMPARE(delegate.accounts()[1].account.name, QStringLiteral("work"));
    // Assigning the menu invalidates `add`, which points into the old items, so the item has to be
    // searched for again.
    menu = build(delegate);
    const auto again = std::find_if(menu.begin(), menu.end(), [](const MenuItem& item) {
        return item.title == QStringLiteral("Add account…");
    });
    QCOMPARE(describe(*again), QStringLiteral("Add account… > Other folder…"));

    // The folder picker's answer ends in a slash. The account keeps the path without it and takes
    // its name from the last part, "elsewhere".
    rig.app.chosenFolder = QDir::homePath() + "/elsewhere/";
    delegate.menu().perform(again->submenu.at(0));
    QCOMPARE(delegate.accounts().size(), std::size_t(3));
    QCOMPARE(delegate.accounts()[2].account,
             (Account{"elsewhere", QDir::homePath() + "/elsewhere"}));
}

// A folder's name may hold any character: its menu item shows it without the controls that
// would act on the text around it, and still adds that very folder.
void TestMenu::folderNamesShowWithoutControls() {
    ControllerRig rig(1);
    // The name holds an escape character, a bell, a right-to-left override and a line break. In
    // the title the first three vanish and the line break becomes a space, so "x", "y" and "z" end
    // up as "xy z".
    const QString odd = QDir::homePath() + QStringLiteral("/.claude-\x1b]0;t\x07x\u202Ey\nz");
    rig.logins.folders = {odd};
    AppDelegate& delegate = rig.launch();
    const Menu menu = build(delegate);
    const auto add = std::find_if(menu.begin(), menu.end(), [](const MenuItem& item) {
        return item.title == QStringLiteral("Add account…");
    });
    QVERIFY(add != menu.end());
    QCOMPARE(add->submenu.at(0).title, QStringLiteral("~/.claude-]0;txy z"));
    delegate.menu().perform(add->submenu.at(0));
    // The cleaned title is for display only: the account must get the folder's exact name, or it
    // would point to a folder that does not exist.
    QCOMPARE(delegate.accounts().back().account.configDir, odd);
}

void TestMenu::aboutWindow_data() {
    QTest::addColumn<QVariant>("version"); // invalid: the application has none
    QTest::addColumn<QString>("shown");
    QTest::newRow("version") << QVariant("1.2.3") << QString("1.2.3");
    QTest::newRow("no version") << QVariant() << QString("-");
    QTest::newRow("empty version") << QVariant("") << QString("-");
}

void TestMenu::aboutWindow() {
    QFETCH(QVariant, version);
    QFETCH(QString, shown);

    ControllerRig rig(1);
    // An invalid QVariant becomes an absent version and an empty one stays an empty string; both
    // have to be shown as a dash.
    rig.app.version = version.isValid() ? std::optional<QString>(version.toString()) : std::nullopt;
    AppDelegate& delegate = rig.launch();
    const MenuItem about = itemWith(delegate, MenuAction::showAbout);
    delegate.menu().perform(about);
    rig.app.version = QStringLiteral("9.9.9"); // read once, when the window is made
    delegate.menu().perform(about);

    // The first event comes from launching. The first opening activates, makes, centres and shows
    // the window; the second only activates and shows it, so a window the user has moved is not
    // centred again.
    QCOMPARE(rig.app.events, (QStringList{"makeStatusItem", "activate", "makeAboutWindow", "center",
                                          "show", "activate", "show"}));
    QCOMPARE(rig.app.views.size(), std::size_t(1));
    QCOMPARE(rig.app.views[0].version, shown);
}

void TestMenu::historyWindow() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.launch();
    const MenuItem history = itemWith(delegate, MenuAction::showHistory);
    // itemWith() returns a default item when it finds nothing, so this confirms that the right one
    // was found before it is performed.
    QCOMPARE(history.action, MenuAction::showHistory);
    delegate.menu().perform(history);
    delegate.menu().perform(history);
    // The same sequence as for the about window: made and centred once, then only brought forward.
    QCOMPARE(rig.app.events, (QStringList{"makeStatusItem", "activate", "makeHistoryWindow",
                                          "center", "show", "activate", "show"}));
}

// The stored readings of the current windows rise fast enough to fill both before their resets:
// the session and week lines end with when; the bar text stays as it was.
void TestMenu::limitLinesEndWithTheForecast() {
    ControllerRig rig(1);
    rig.clock.current = Date{twoPM};
    const Date sessionReset{twoPM + 11250}, weekReset{twoPM + 72 * 3600};
    // Three hours ago the week stood at 10%, an hour ago the session (in its new window) at 22%;
    // now they read 40% and 42% (see reading()): 10 and 20 points an hour, so the week is full
    // at 20:00 and the session at 16:54.
    rig.history.stored.push_back(Reading{Date{twoPM - 3 * 3600}, Limit{90, Date{twoPM - 5400}},
                                         Limit{10, weekReset}, std::nullopt});
    rig.history.stored.push_back(
        Reading{Date{twoPM - 3600}, Limit{22, sessionReset}, Limit{30, weekReset}, std::nullopt});
    AppDelegate& delegate = rig.launch();
    // The forecast needs this outcome as its latest point. From 42% at 20 points an hour the
    // missing 58 take 2h 54m, and from 40% at 10 an hour the missing 60 take 6h.
    run(rig, ok42);
    const Menu menu = build(delegate);
    QCOMPARE(menu.at(0).title, QStringLiteral("Session 42% · resets in 3h 7m · full at 16:54"));
    QCOMPARE(menu.at(1).title, QStringLiteral("Week 40% · resets in 3d 0h · full Sun 20:00"));
    QCOMPARE(menu.at(2).title, QStringLiteral("Fable 3%"));
    // The details handed to the status item carry the same lines as the menu, forecast included.
    QCOMPARE(rig.item().views.back().details.mid(0, 2),
             (QStringList{menu.at(0).title, menu.at(1).title}));
    QVERIFY(!rig.item().views.back().title.contains(u"full"));
    // Counts how often the stored readings are read, so that building and rendering can be shown
    // to reuse the forecast.
    const int reads = rig.history.readingsCalls;
    build(delegate);
    delegate.render();
    QCOMPARE(rig.history.readingsCalls, reads); // worked out per outcome, not per render

    // No refresh comes (paused, say) and 16:54 passes: the session's full time is no longer
    // ahead and goes from the lines; the week's stays.
    rig.clock.current = Date{twoPM + 3 * 3600};
    delegate.render();
    QCOMPARE(build(delegate).at(0).title, QStringLiteral("Session 42% · resets in 7m"));
    QCOMPARE(rig.item().views.back().details.at(1),
             QStringLiteral("Week 40% · resets in 2d 21h · full Sun 20:00"));

    // A failed fetch drops the reading and its forecast.
    run(rig, failed);
    QCOMPARE(build(delegate).at(0).title, QStringLiteral("Session -"));
}

// The account of the tool's own folder, added beside the default one, has what was kept for the
// default account: its forecast comes from those readings.
void TestMenu::theDefaultFoldersAccountHasItsReadings() {
    const QString accounts =
        QStringLiteral(R"([{"name":"claude","dir":"~/.claude"},{"name":"work","dir":"/w"}])");
    ControllerRig rig(1, {{"accounts", accounts}});
    rig.clock.current = Date{twoPM};
    const Date sessionReset{twoPM + 11250}, weekReset{twoPM + 72 * 3600};
    // Kept while the default account was the only one: readings of no name.
    rig.history.record(Date{twoPM - 3 * 3600},
                       Usage{Limit{90, Date{twoPM - 5400}}, Limit{10, weekReset}, std::nullopt},
                       QString());
    rig.history.record(Date{twoPM - 3600},
                       Usage{Limit{22, sessionReset}, Limit{30, weekReset}, std::nullopt},
                       QString());
    AppDelegate& delegate = rig.launch();
    // Launching has started a fetch for each account, so the two runs answer them in order: ok42
    // goes to "claude" and the failure to "work".
    run(rig, ok42);
    run(rig, failed);
    const QStringList rows = describe(build(delegate));
    QCOMPARE(rows.mid(0, 3), (QStringList{"claude", "Session 42% · resets in 3h 7m · full at 16:54",
                                          "Week 40% · resets in 3d 0h · full Sun 20:00"}));
}

// What is wrong with the accounts setting is said under the status lines and logged once; what
// can be kept is followed.
void TestMenu::accountsSettingProblemsAreSaid() {
    // Entries are counted from 1 and named, so the message points at "home". A "~" followed by a
    // user name is not expanded.
    const QString problem = QStringLiteral(
        "Setting accounts: entry 2 (home) left out: '~bob/.claude' is not an absolute folder "
        "(only \"~/\" stands for the home folder)");
    ControllerRig rig(1, {{"accounts", R"([{"name":"work","dir":"/w"},)"
                                       R"({"name":"home","dir":"~bob/.claude"}])"}});
    rig.clock.current = Date{twoPM};
    AppDelegate& delegate = rig.launch();
    settle(rig);
    QStringList rows = describe(build(delegate));
    // The bad entry is left out and the good one followed, so there is one named section, then the
    // problem between separators' end and the commands.
    QCOMPARE(rows.mid(0, 9),
             (QStringList{"work", "Session -", "Week -", "Fable -", "Daily budget -", "---",
                          "Update failed 14:00", "---", problem}));
    QCOMPARE(rows.at(9), QStringLiteral("Refresh now"));
    QCOMPARE(rig.log.messages().count(problem), 1);
    // Loading the same setting again finds the same problem and must not log it twice.
    delegate.loadAccounts();
    QCOMPARE(rig.log.messages().count(problem), 1);
    // An edit from the menu writes what was kept; what the user wrote stays in the log.
    MenuItem remove;
    remove.representedObject = QStringLiteral("work");
    delegate.menu().removeAccount(remove);
    QVERIFY(rig.log.messages().contains(
        R"(accounts was [{"name":"work","dir":"/w"},{"name":"home","dir":"~bob/.claude"}])"));

    // The name is not quoted, so the text as a whole cannot be parsed and no entry can be kept.
    // The default account is followed instead, which is why the rows below start without a name.
    rig.settings.stored.insert("accounts", QStringLiteral("[{name: work}]"));
    delegate.loadAccounts();
    delegate.changed();
    rows = describe(build(delegate));
    QCOMPARE(rows.mid(0, 7), (QStringList{"Session -", "Week -", "Fable -", "Daily budget -", "---",
                                          "Updating…", "---"}));
    // Only the beginning is compared, as the part in brackets is the parser's own message.
    QVERIFY2(rows.at(7).startsWith("Setting accounts: not JSON ("), qPrintable(rows.at(7)));
    QVERIFY(rig.log.messages().contains(rows.at(7)));
}

void TestMenu::whatUsesTheLimits_data() {
    QTest::addColumn<double>("reportAge"); // negative: no report
    QTest::addColumn<BehaviorsWindow>("week");
    QTest::addColumn<QStringList>("rows"); // between the limits and the status line

    // Four behaviours, of which the line shows the first three, so "cron" is left out. Of the
    // recommendations only the first one's title is shown, without its "run /clear".
    BehaviorsWindow full;
    full.behaviors = {{"long_context", 31, 402},
                      {"cache_miss", 22, 260},
                      {"subagent_heavy", 9, 6},
                      {"cron", 4, 1}};
    full.recommendations = {{"long_context", 31, "Start fresh when you switch tasks", "run /clear"},
                            {"cache_miss", 22, "Compact before you step away", {}}};
    QTest::newRow("top three and the first recommendation")
        << 600.0 << full
        << QStringList{"Mostly: long context 31% · cache misses 22% · subagents 9%",
                       "Start fresh when you switch tasks"};
    // The three rows from here on expect nothing extra: no report at all, one too old at seven
    // days, and a fresh one with an empty window.
    QTest::newRow("none yet") << -1.0 << full << QStringList{};
    QTest::newRow("a week old") << 7 * 86400.0 << full << QStringList{};
    QTest::newRow("nothing in it") << 600.0 << BehaviorsWindow{} << QStringList{};
}

// What uses the limits, under the limits and before the status line, as lines to read; nothing
// when there is no report to show.
void TestMenu::whatUsesTheLimits() {
    QFETCH(double, reportAge);
    QFETCH(BehaviorsWindow, week);
    QFETCH(QStringList, rows);
    ControllerRig rig(1);
    rig.clock.current = Date{twoPM};
    AppDelegate& delegate = rig.launch();
    // run() delivers only a UsageResult, so the outcome is put together here to attach a report.
    // The reading is that of ok42, so the limit rows are those of reading42.
    Outcome taken{UsageResult::ok(reading(ok42, rig.clock.now())), rig.clock.now()};
    // Only the second window is filled, so the rows shown come from it. The report's time is set
    // back from 14:00 by its age: 600 seconds gives 13:50.
    if (reportAge >= 0)
        taken.behaviors = BehaviorsReport{Behaviors{std::nullopt, week}, Date{twoPM - reportAge}};
    QVERIFY(rig.fetcher.complete(taken));
    const Menu menu = build(delegate);
    // The separator and status are part of the comparison, so an unwanted extra row would push
    // them down and fail the test.
    const QStringList expected = reading42 + rows + QStringList{"---", "Updated 14:00"};
    QCOMPARE(describe(menu).mid(0, expected.size()), expected);
    // The four limits take indexes 0 to 3, so the added rows start at 4. With no rows expected the
    // loop does not run.
    for (qsizetype i = 4; i < 4 + rows.size(); ++i) {
        QCOMPARE(menu.at(static_cast<std::size_t>(i)).kind, MenuItem::Kind::info);
        QVERIFY(!menu.at(static_cast<std::size_t>(i)).enabled);
    }
}

// Written out instead of using Qt Test's own main macro, because the environment has to be set
// before the application object exists.
int main(int argc, char** argv) {
    // Times of day show in the menu: fix the zone and the time format before Qt reads them.
    qputenv("TZ", "UTC");
    // Makes the C library read the changed TZ; without it an earlier zone could stay in effect.
    tzset();
    // LC_ALL overrides LC_TIME, so it has to go or the next line would have no effect. The British
    // locale gives 24-hour times such as 14:00.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "en_GB.UTF-8");
    QCoreApplication app(argc, argv);
    TestMenu test;
    // qExec returns the number of failed tests, so the process exits with 0 only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_menu.moc"
