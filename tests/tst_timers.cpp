#include "platform/linux/QtTimerFactory.h"
#include "platform/linux/SystemClock.h"

#include <QMenu>
#include <QtTest>
#include <climits>
#include <cmath>
#include <limits>

using namespace meterling;

class TestTimers : public QObject {
    Q_OBJECT
private slots:
    void intervals_data();
    void intervals();
    void timerTypes_data();
    void timerTypes();
    void firesUntilInvalidated();
    void firesWhileAMenuIsOpen();
    void clockIsWallClock();
};

void TestTimers::intervals_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("expected");
    QTest::newRow("150 s") << 150.0 << 150'000;
    QTest::newRow("fraction") << 0.0125 << 13;
    QTest::newRow("24 days") << 24.0 * 86400 << 2'073'600'000;
    QTest::newRow("25 days clamps") << 25.0 * 86400 << INT_MAX;
    QTest::newRow("huge clamps") << 1e300 << INT_MAX;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << INT_MAX;
    QTest::newRow("NaN") << std::nan("") << INT_MAX;
    QTest::newRow("zero") << 0.0 << 1;
    QTest::newRow("negative") << -5.0 << 1;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 1;
}

void TestTimers::intervals() {
    QFETCH(double, seconds);
    QFETCH(int, expected);
    QCOMPARE(timerIntervalMs(seconds), expected);
}

// Coarse timers may be 5% late; that must fit in the tolerance.
void TestTimers::timerTypes_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<Qt::TimerType>("expected");
    QTest::newRow("150 s, 5 s") << 150.0 << 5.0 << Qt::PreciseTimer;
    QTest::newRow("600 s, 5 s") << 600.0 << 5.0 << Qt::PreciseTimer;
    QTest::newRow("100 s, 5 s: exactly 5%") << 100.0 << 5.0 << Qt::CoarseTimer;
    QTest::newRow("60 s, 5 s") << 60.0 << 5.0 << Qt::CoarseTimer;
    QTest::newRow("no tolerance") << 1.0 << 0.0 << Qt::PreciseTimer;
}

void TestTimers::timerTypes() {
    QFETCH(double, seconds);
    QFETCH(double, tolerance);
    QFETCH(Qt::TimerType, expected);
    QCOMPARE(timerTypeFor(seconds, tolerance), expected);
}

void TestTimers::firesUntilInvalidated() {
    QtTimerFactory factory;
    int fired = 0;
    std::unique_ptr<RepeatingTimer> timer = factory.scheduleRepeating(0.01, 0.0, [&] { ++fired; });
    QCOMPARE(fired, 0); // the first call comes one period later, not now
    QTRY_VERIFY(fired >= 2);
    timer->invalidate();
    const int atInvalidate = fired;
    // Let several periods go by: nothing more may arrive.
    QTest::qWait(100);
    QCOMPARE(fired, atInvalidate);
}

// The repeating timer keeps firing inside the nested event loop of an open menu.
void TestTimers::firesWhileAMenuIsOpen() {
    QtTimerFactory factory;
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    int firedWhileOpen = 0;
    auto timer = factory.scheduleRepeating(0.01, 0.0, [&] {
        if (menu.isVisible() && ++firedWhileOpen == 3)
            menu.close();
    });
    // Only a guard against hanging if the timer never fires; the check is the count below.
    QTimer::singleShot(10'000, &menu, &QMenu::close);
    menu.exec(QPoint(0, 0));
    QCOMPARE(firedWhileOpen, 3);
}

void TestTimers::clockIsWallClock() {
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double now = SystemClock().now().secondsSince1970;
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // Millisecond readings bracket the clock's reading, give or take their rounding (Qt 6.8
    // rounds to the nearest millisecond, so `before` may be up to half of one later).
    QVERIFY(now >= before - 0.001 && now <= after + 0.001);
}

QTEST_MAIN(TestTimers)
#include "tst_timers.moc"
