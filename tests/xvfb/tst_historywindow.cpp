#include "platform/widgets/HistoryWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMutex>
#include <QScrollArea>
#include <QSemaphore>
#include <QtTest>
#include <cmath>
#include <map>

using namespace meterling;

namespace {

// 2026-12-15 16:20:00 UTC, a Tuesday afternoon.
constexpr double now = 1'797'351'600;
constexpr double hour = 3600, day = 86400, every = 150;

// Readings of an in-memory history by account; `gate`, when set, holds each read until
// released. `asked` lists the accounts read, in order.
struct Store {
    std::map<QString, std::vector<Reading>> readings;
    QSemaphore* gate = nullptr;
    QMutex mutex;
    QStringList asked;
};

class StoredHistory final : public History {
public:
    explicit StoredHistory(Store& store) : store_(store) {}
    void record(Date, const Usage&, const QString&) override {}
    std::vector<Reading> readings(Date from, Date to, const QString& account) override {
        {
            const QMutexLocker lock(&store_.mutex);
            store_.asked << account;
        }
        if (store_.gate)
            store_.gate->acquire();
        std::vector<Reading> result;
        const auto kept = store_.readings.find(account);
        if (kept == store_.readings.end())
            return result;
        for (const Reading& r : kept->second) {
            if (r.at.secondsSince1970 >= from.secondsSince1970 &&
                r.at.secondsSince1970 <= to.secondsSince1970)
                result.push_back(r);
        }
        return result;
    }

private:
    Store& store_;
};

// Whether the chart shows any reading: one lies near some column of it.
bool drawsReadings(const BurnUpChart& chart) {
    for (int x = 0; x < chart.width(); x += 4) {
        if (chart.pointNear(x))
            return true;
    }
    return false;
}

// The default account alone, as without the "accounts" setting.
HistoryAccounts defaultAccount() {
    return HistoryAccounts{{Account{}}, QString()};
}

// Two hours of a session rising to `top` percent, the week with it.
std::vector<Reading> twoHours(std::int64_t top) {
    std::vector<Reading> readings;
    for (double t = now - 2 * hour; t <= now; t += every) {
        const auto percent = std::llround((t - (now - 2 * hour)) / (2 * hour) * double(top));
        readings.push_back(Reading{Date{t}, Limit{percent, Date{now + 3 * hour}},
                                   Limit{percent / 4, Date{now + 3 * day}}, std::nullopt});
    }
    return readings;
}

// A fortnight of a working developer: a reading every 150 seconds, sessions busy from 8 to 18
// on weekdays with a few heavy stretches; the week resets on Friday 08:00 UTC.
std::vector<Reading> fortnight() {
    std::vector<Reading> readings;
    const double start = now - 14 * day;
    const double weekReset0 = 1'796'976'000; // Friday 2026-12-11 08:00 UTC
    double session = 0, week = 0;
    double sessionReset = 0, weekReset = weekReset0;
    while (weekReset - 7 * day > start)
        weekReset -= 7 * day;
    for (double t = start; t <= now; t += every) {
        if (t >= weekReset) {
            weekReset += 7 * day;
            week = 0;
        }
        if (t >= sessionReset) {
            session = 0;
            sessionReset = 0;
        }
        const double hourOfDay = std::fmod(t, day) / hour;
        const int weekday = static_cast<int>(std::floor(t / day) + 4) % 7; // 0 = Sunday
        const bool working = weekday >= 1 && weekday <= 5 && hourOfDay >= 8 && hourOfDay < 18;
        if (working) {
            if (sessionReset == 0)
                sessionReset = std::ceil((t + 5 * hour) / hour) * hour; // the window starts
            // Bursts: heavier late in the morning and mid-afternoon.
            const double wave = 0.5 + 0.5 * std::sin(t / 2400.0) * std::sin(t / 7000.0 + 1);
            const double heavy =
                (hourOfDay > 10 && hourOfDay < 12) || (hourOfDay > 14 && hourOfDay < 16);
            const double rise = (heavy ? 2.1 : 0.5) * wave;
            session += rise;
            week += rise * 0.1;
        }
        Reading r{Date{t}, std::nullopt, Limit{std::llround(week), Date{weekReset}}, std::nullopt};
        r.session = Limit{std::llround(std::min(session, 100.0)),
                          sessionReset ? std::optional(Date{sessionReset}) : std::nullopt};
        readings.push_back(r);
    }
    return readings;
}

void keep(QWidget& window, const QString& name) {
    QDir().mkpath(QStringLiteral(METERLING_ARTIFACTS));
    const QString path = QStringLiteral(METERLING_ARTIFACTS "/") + name;
    QVERIFY2(window.grab().save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyStateBeforeTheFirstReading();
    void readsWithoutBlockingAndDrawsAFortnight();
    void farResetsKeepTheChartsToTheirWindows();
    void showsTheBarsAccountAndSwitches();
    void showsWhatUsesTheLimits();
    void aNewReportShowsWhileTheWindowIs();
    void reportOfTheAccountShown();
};

void TestHistoryWindow::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
}

void TestHistoryWindow::emptyStateBeforeTheFirstReading() {
    Store store;
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, defaultAccount);
    QSignalSpy loaded(&window, &HistoryWindow::loaded);
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One account: nothing to choose.
    QVERIFY(!window.findChild<QComboBox*>()->isVisible());
    keep(window, QStringLiteral("history-window-empty.png"));
}

void TestHistoryWindow::readsWithoutBlockingAndDrawsAFortnight() {
    QSemaphore gate;
    Store store;
    store.readings[QString()] = fortnight();
    store.gate = &gate;
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, defaultAccount);
    QSignalSpy loaded(&window, &HistoryWindow::loaded);
    window.center();
    window.makeKeyAndOrderFront();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The read is held on its thread; the window is up and the event loop runs meanwhile.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QTest::qWait(200);
    QVERIFY(window.loading());
    QVERIFY(ticks >= 5);
    QCOMPARE(loaded.count(), 0);
    gate.release();
    QVERIFY(loaded.wait(10'000));
    QVERIFY(!window.loading());

    // Hovering the session chart near its last reading shows that reading's time and value.
    auto* session = window.findChildren<BurnUpChart*>().value(0);
    QVERIFY(session);
    const QPoint near(session->width() * 17 / 20, session->height() / 2);
    QTest::mouseMove(session, near);
    const std::optional<ChartPoint> point = session->pointNear(near.x());
    QVERIFY(point);
    keep(window, QStringLiteral("history-window.png"));
}

// The tool may state "never" as 9999-12-31T23:59:59Z. The charts reach on at most one window
// past now, so that their scale, time axis and pace stay those of hours and days, the labels
// keep to hours and minutes in any locale, and the window draws and hovers as usual.
void TestHistoryWindow::farResetsKeepTheChartsToTheirWindows() {
    const Date never{253'402'300'799};
    Store store;
    for (double t = now - 2 * hour; t <= now; t += every) {
        const auto percent = std::llround((t - (now - 2 * hour)) / hour * 10);
        store.readings[QString()].push_back(
            Reading{Date{t}, Limit{percent, never}, Limit{percent, never}, std::nullopt});
    }
    // The chart maths themselves are checked in tst_chart; here the window draws them.
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, defaultAccount);
    QSignalSpy loaded(&window, &HistoryWindow::loaded);
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* session = window.findChildren<BurnUpChart*>().value(0);
    QVERIFY(session);
    for (int x = session->width() / 4; x < session->width(); x += session->width() / 4) {
        QTest::mouseMove(session, QPoint(x, session->height() / 2));
        session->repaint();
    }
    keep(window, QStringLiteral("history-window-far-reset.png"));
}

// With several accounts the window shows the one the bar text shows, offers the others, and
// shows each one chosen, each read under the name its readings are kept under (home is the
// account of ~/.claude, kept as the default account); a window brought to the front again
// follows the bar text, one still open keeps the choice made in it.
void TestHistoryWindow::showsTheBarsAccountAndSwitches() {
    QSemaphore gate;
    Store store;
    store.readings[QStringLiteral("work")] = twoHours(80);
    store.readings[QString()] = twoHours(20);
    const Account work{QStringLiteral("work"), QStringLiteral("/h/.claude-work")};
    const Account home{QStringLiteral("home"), QStringLiteral("/h/.claude"), Keeping::asDefault};
    HistoryAccounts accounts{{work, home}, QStringLiteral("home")};
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, [&accounts] { return accounts; });
    QSignalSpy loaded(&window, &HistoryWindow::loaded);
    const auto asked = [&store] {
        const QMutexLocker lock(&store.mutex);
        return store.asked;
    };
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(asked(), QStringList{QString()});
    auto* choice = window.findChild<QComboBox*>();
    QVERIFY(choice && choice->isVisible());
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->currentText(), QStringLiteral("home"));
    auto* session = window.findChildren<BurnUpChart*>().value(0);
    QVERIFY(drawsReadings(*session));
    keep(window, QStringLiteral("history-window-accounts.png"));

    // Chosen with the keyboard, as a user does: the first account, work.
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Up);
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.account(), QStringLiteral("work"));
    QCOMPARE(asked().last(), QStringLiteral("work"));
    keep(window, QStringLiteral("history-window-accounts-work.png"));

    // A choice made while a read is under way: only the chosen account's readings are shown.
    store.gate = &gate;
    window.reload();
    window.showAccount(QStringLiteral("home"));
    gate.release(2);
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(asked().mid(asked().size() - 2), (QStringList{"work", QString()}));
    QCOMPARE(window.account(), QStringLiteral("home"));
    QCOMPARE(loaded.count(), 3);
    store.gate = nullptr;

    // Still open, brought to the front again: the choice stands while it is offered.
    accounts.shown = QStringLiteral("work");
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.account(), QStringLiteral("home"));
    // Closed and opened again: the bar text's account.
    window.hide();
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.account(), QStringLiteral("work"));
    QCOMPARE(choice->currentText(), QStringLiteral("work"));
    // An account gone from the settings is no longer offered.
    accounts = HistoryAccounts{{home}, QStringLiteral("home")};
    window.makeKeyAndOrderFront();
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.account(), QStringLiteral("home"));
    QVERIFY(!choice->isVisible());
}

// The third part: the week's and the day's behaviors and named sources as bars, the
// recommendations, the counts and when the report was taken; read on its own thread, texts from
// the report shown as they are, never as markup.
void TestHistoryWindow::showsWhatUsesTheLimits() {
    BehaviorsWindow week;
    week.requestCount = 1480;
    week.sessionCount = 37;
    week.behaviors = {{"long_context", 31, 402},
                      {"cache_miss", 22, 260},
                      {"subagent_heavy", 9, 6},
                      {"image_heavy", 4, 1}};
    week.recommendations = {{"long_context", 31, "Start fresh when you switch tasks", "run /clear"},
                            {"cache_miss", 22, "Compact before you step away", "run /compact"},
                            {"agent", 14, "Give <b>code-reviewer</b> a cheaper model", QString()}};
    week.agents = {{"code-reviewer", 14}, {"Explore", 6}};
    week.skills = {{"pdf", 3}};
    week.plugins = {{"superpowers@market", 4}};
    week.mcpServers = {{"github", 2}};
    BehaviorsWindow day;
    day.requestCount = 212;
    day.sessionCount = 5;
    day.behaviors = {{"long_context", 38, 80}, {"cache_miss", 19, 31}};
    const BehaviorsReport report{Behaviors{day, week}, Date{now - 20 * 60}};

    QSemaphore gate;
    Store store;
    store.readings[QString()] = fortnight();
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, defaultAccount);
    QStringList asked;
    QMutex mutex;
    window.setBehaviorsReader([&](const QString& account) {
        gate.acquire();
        const QMutexLocker lock(&mutex);
        asked << account;
        return std::optional(report);
    });
    // Released whatever happens, so that the view's read ends before the window does.
    const auto release = qScopeGuard([&gate] { gate.release(100); });
    QSignalSpy loaded(&window, &HistoryWindow::loaded);
    QSignalSpy behaviorsLoaded(&window.behaviors(), &BehaviorsView::loaded);
    window.center();
    window.makeKeyAndOrderFront();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The charts come while the report is still being read.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10'000);
    QVERIFY(window.behaviors().loading());
    QCOMPARE(behaviorsLoaded.count(), 0);
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(behaviorsLoaded.count(), 1, 10'000);
    QCOMPARE(asked, QStringList{QString()});

    const auto labels = [&window] {
        QStringList texts;
        for (const QLabel* label : window.behaviors().findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        return texts;
    };
    const auto bars = [&window] {
        QStringList rows;
        for (const ShareBars* one : window.behaviors().findChildren<ShareBars*>()) {
            for (const ShareRow& row : one->rows())
                rows << row.label + u' ' + ShareBars::valueText(row);
        }
        return rows;
    };
    QVERIFY(window.behaviors().showsWeek());
    QCOMPARE(bars(), (QStringList{"long context 31% · 402 requests",
                                  "cache misses 22% · 260 requests", "subagents 9% · 6 requests",
                                  "image_heavy 4% · 1 request", "code-reviewer 14%", "Explore 6%",
                                  "pdf 3%", "superpowers@market 4%", "github 2%"}));
    const QStringList texts = labels();
    QVERIFY2(texts.contains("What uses your limits"), qPrintable(texts.join(u'|')));
    QCOMPARE(window.behaviors().summary(),
             QStringLiteral("1,480 requests · 37 sessions · taken 16:00 · approximate, this "
                            "computer only"));
    for (const char* shown : {"Behaviors", "Agents", "Skills", "Plugins", "MCP servers",
                              "Recommendations", "Start fresh when you switch tasks · 31%",
                              "run /clear", "Give <b>code-reviewer</b> a cheaper model · 14%"})
        QVERIFY2(texts.contains(QString::fromUtf8(shown)), shown);
    for (const QLabel* label : window.behaviors().findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    keep(window, QStringLiteral("history-window-behaviors.png"));
    // All of the part, also what is scrolled out of sight.
    const QScrollArea* scroll = window.behaviors().findChild<QScrollArea*>();
    QVERIFY(scroll && scroll->widget());
    keep(*scroll->widget(), QStringLiteral("history-window-behaviors-all.png"));

    window.behaviors().showWeek(false);
    QCOMPARE(bars(),
             (QStringList{"long context 38% · 80 requests", "cache misses 19% · 31 requests"}));
    QCOMPARE(window.behaviors().summary(),
             QStringLiteral("212 requests · 5 sessions · taken 16:00 · approximate, this "
                            "computer only"));
    keep(window, QStringLiteral("history-window-behaviors-day.png"));

    // No report: said so.
    window.behaviors().display(std::nullopt);
    QCOMPARE(window.behaviors().summary(), QStringLiteral("No report yet"));
    QVERIFY(bars().isEmpty());
}

// A store whose changes the test announces.
class AnnouncedStore final : public StoreWatch {
public:
    std::function<void()> changed;
    void announce() override {}
    void follow(std::function<void()> callback) override { changed = std::move(callback); }
};

// A report stored while the window is shown (the scan its opening asked for) shows when it is
// announced; one stored while it is hidden waits for the next opening.
void TestHistoryWindow::aNewReportShowsWhileTheWindowIs() {
    QMutex mutex;
    std::optional<BehaviorsReport> stored;
    int reads = 0;
    Store store;
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; }, defaultAccount);
    window.setBehaviorsReader([&](const QString&) {
        const QMutexLocker lock(&mutex);
        ++reads;
        return stored;
    });
    auto watch = std::make_unique<AnnouncedStore>();
    AnnouncedStore& announced = *watch;
    window.followStore(std::move(watch));
    QSignalSpy loaded(&window.behaviors(), &BehaviorsView::loaded);
    window.makeKeyAndOrderFront();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10'000);
    const auto summary = [&window] {
        return window.behaviors().summary();
    };
    QCOMPARE(summary(), QStringLiteral("No report yet"));
    BehaviorsWindow week;
    week.requestCount = 9;
    {
        const QMutexLocker lock(&mutex);
        stored = BehaviorsReport{Behaviors{std::nullopt, week}, Date{now - 60}};
    }
    announced.changed();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10'000);
    QVERIFY2(summary().startsWith(QStringLiteral("9 requests · taken 16:19")),
             qPrintable(summary()));
    window.hide();
    announced.changed();
    QCoreApplication::processEvents();
    QCOMPARE(reads, 2);
}

// The report shown is the account's the charts show, read under the name it is kept under; an
// account kept nowhere has none.
void TestHistoryWindow::reportOfTheAccountShown() {
    Store store;
    const Account work{QStringLiteral("work"), QStringLiteral("/h/.claude-work")};
    const Account home{QStringLiteral("home"), QStringLiteral("/h/.claude"), Keeping::asDefault};
    const Account other{QStringLiteral("other"), QStringLiteral("/h/.claude-other"),
                        Keeping::nowhere};
    HistoryWindow window([&store] { return std::make_unique<StoredHistory>(store); },
                         [] { return Date{now}; },
                         [&] {
                             return HistoryAccounts{{work, home, other}, QStringLiteral("work")};
                         });
    QMutex mutex;
    QStringList asked;
    window.setBehaviorsReader([&](const QString& account) {
        const QMutexLocker lock(&mutex);
        asked << account;
        BehaviorsWindow week;
        week.requestCount = account.isEmpty() ? 1 : 2;
        return std::optional(BehaviorsReport{Behaviors{std::nullopt, week}, Date{now - 60}});
    });
    QSignalSpy loaded(&window.behaviors(), &BehaviorsView::loaded);
    window.makeKeyAndOrderFront();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10'000);
    QVERIFY(window.behaviors().summary().startsWith(QStringLiteral("2 requests")));
    window.showAccount(QStringLiteral("home"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10'000);
    QVERIFY(window.behaviors().summary().startsWith(QStringLiteral("1 request ")));
    window.showAccount(QStringLiteral("other"));
    QCOMPARE(window.behaviors().summary(), QStringLiteral("No report yet"));
    const QMutexLocker lock(&mutex);
    QCOMPARE(asked, (QStringList{"work", QString()}));
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
