#include "platform/linux/BootTimer.h"

#include <QtTest>

#include <unistd.h>

using namespace meterling;
using namespace std::chrono_literals;

class TestBootTimer : public QObject {
    Q_OBJECT
private slots:
    void firesOnce_data();
    void firesOnce();
    void stoppedTimerNeverFires();
    void startingAgainReplacesTheDelay();
};

void TestBootTimer::firesOnce_data() {
    QTest::addColumn<int>("delayMs");
    QTest::newRow("due now") << 0;
    QTest::newRow("overdue") << -20;
    QTest::newRow("later") << 30;
}

// Never from within start(), then once, then no more.
void TestBootTimer::firesOnce() {
    QFETCH(int, delayMs);
    BootTimer timer;
    int fired = 0;
    connect(&timer, &BootTimer::timeout, this, [&] { ++fired; });
    QVERIFY(timer.start(std::chrono::milliseconds(delayMs)));
    QVERIFY(timer.isActive());
    QCOMPARE(fired, 0);
    QTRY_COMPARE(fired, 1);
    QVERIFY(!timer.isActive());
    QTest::qWait(100);
    QCOMPARE(fired, 1);
}

void TestBootTimer::stoppedTimerNeverFires() {
    BootTimer stopped, running;
    int stoppedFired = 0, runningFired = 0;
    connect(&stopped, &BootTimer::timeout, this, [&] { ++stoppedFired; });
    connect(&running, &BootTimer::timeout, this, [&] { ++runningFired; });
    QVERIFY(stopped.start(0ms));
    QVERIFY(running.start(0ms));
    ::usleep(1000); // both have certainly expired on the clock
    stopped.stop();
    QVERIFY(!stopped.isActive());
    QTRY_COMPARE(runningFired, 1);
    QCOMPARE(stoppedFired, 0);
    QVERIFY(!running.isActive());
    // Re-armed after firing, it fires once more.
    QVERIFY(running.start(1ms));
    QTRY_COMPARE(runningFired, 2);
    // Stopped, then started again, it fires.
    QVERIFY(stopped.start(0ms));
    QTRY_COMPARE(stoppedFired, 1);
}

// start() on an armed timer sets the new delay in place of the old one.
void TestBootTimer::startingAgainReplacesTheDelay() {
    BootTimer timer;
    int fired = 0;
    connect(&timer, &BootTimer::timeout, this, [&] { ++fired; });
    QVERIFY(timer.start(1h));
    QVERIFY(timer.start(0ms));
    QTRY_COMPARE(fired, 1);
    QVERIFY(!timer.isActive());

    QVERIFY(timer.start(0ms));
    QVERIFY(timer.start(1h));
    QTest::qWait(100);
    QCOMPARE(fired, 1);
    QVERIFY(timer.isActive());
    timer.stop();
}

QTEST_GUILESS_MAIN(TestBootTimer)
#include "tst_boottimer.moc"
