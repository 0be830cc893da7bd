#include "usage/Pace.h"
#include "usage/Readout.h"

#include <QtTest>
#include <ctime>

using namespace meterling;

using Readings = std::vector<Reading>;
using OptDate = std::optional<Date>;
Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(OptDate)

namespace {

// 2026-12-15 09:00:00 UTC, a Tuesday.
constexpr double nine = 1'797'325'200;
constexpr double minute = 60, hour = 3600, day = 86400;

Date at(double seconds) {
    return Date{nine + seconds};
}

// A reading of the session window resetting at `reset` (seconds after nine).
Reading session(double when, qint64 percent, double reset) {
    return Reading{at(when), Limit{percent, at(reset)}, std::nullopt, std::nullopt};
}

Reading week(double when, qint64 percent, double reset) {
    return Reading{at(when), std::nullopt, Limit{percent, at(reset)}, std::nullopt};
}

} // namespace

class TestPace : public QObject {
    Q_OBJECT
private slots:
    void sessionForecast_data();
    void sessionForecast();
    void weekForecast_data();
    void weekForecast();
    void forecastCountsTheLatestReadingOnce();
    void fullAtText_data();
    void fullAtText();
};

void TestPace::sessionForecast_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<OptDate>("fullAt");

    const double reset = 4 * hour;
    QTest::newRow("rising") << Readings{session(0, 10, reset), session(30 * minute, 20, reset),
                                        session(hour, 40, reset)}
                            << OptDate(at(hour + 2 * hour)); // 30 points an hour, 60 left
    QTest::newRow("flat") << Readings{session(0, 40, reset), session(hour, 40, reset)} << OptDate();
    QTest::newRow("falling") << Readings{session(0, 40, reset), session(hour, 30, reset)}
                             << OptDate();
    QTest::newRow("one reading") << Readings{session(0, 40, reset)} << OptDate();
    QTest::newRow("no readings") << Readings{} << OptDate();
    QTest::newRow("span too short")
        << Readings{session(0, 10, reset), session(9 * minute + 59, 30, reset)} << OptDate();
    QTest::newRow("span just enough")
        << Readings{session(0, 10, reset), session(10 * minute, 20, reset)}
        << OptDate(at(10 * minute + 80 * minute)); // a point a minute, 80 left
    // The window reset between the readings: the earlier window's readings do not count.
    QTest::newRow("window changed")
        << Readings{session(-2 * hour, 5, -hour), session(-30 * minute, 90, -hour),
                    session(0, 2, reset), session(5 * minute, 4, reset)}
        << OptDate();
    QTest::newRow("window changed, new one rising")
        << Readings{session(-30 * minute, 90, 0), session(0, 10, reset),
                    session(20 * minute, 30, reset)}
        << OptDate(at(20 * minute + 70 * minute));
    QTest::newRow("full after the reset")
        << Readings{session(0, 10, reset), session(hour, 20, reset)} << OptDate();
    QTest::newRow("already full") << Readings{session(0, 80, reset), session(hour, 100, reset)}
                                  << OptDate();
    QTest::newRow("reset time rounded differently")
        << Readings{session(0, 10, reset + 0.25), session(hour, 40, reset)}
        << OptDate(at(3 * hour));
    // 12:59:59.999Z and 13:00:00.000Z name one reset; with the fraction cut they differ by 1 s.
    QTest::newRow("reset time cut to the second")
        << Readings{session(0, 10, reset - 1), session(hour, 40, reset)} << OptDate(at(3 * hour));
    // The newest reading has no reset time: the last window that had one may be long over, and
    // its pace would put a finished window's full time (in the past) beside today's figure.
    QTest::newRow("newest reading without reset time")
        << Readings{session(0, 10, reset), session(hour, 40, reset),
                    Reading{at(hour + 60), Limit{41, std::nullopt}, std::nullopt, std::nullopt}}
        << OptDate();
    QTest::newRow("a finished window, then a reading without reset time")
        << Readings{session(-3 * hour, 10, -2 * hour), session(-2.5 * hour, 80, -2 * hour),
                    Reading{at(0), Limit{0, std::nullopt}, std::nullopt, std::nullopt}}
        << OptDate();
    QTest::newRow("newest reading without the limit")
        << Readings{session(0, 10, reset), session(hour, 40, reset),
                    Reading{at(hour + 60), std::nullopt, Limit{5, at(day)}, std::nullopt}}
        << OptDate();
    QTest::newRow("huge percents do not overflow")
        << Readings{session(0, std::numeric_limits<qint64>::min(), reset), session(hour, 99, reset)}
        << OptDate(at(hour));
}

void TestPace::sessionForecast() {
    QFETCH(Readings, readings);
    QFETCH(OptDate, fullAt);
    const Forecast result = forecast(readings);
    QCOMPARE(result.sessionFullAt.has_value(), fullAt.has_value());
    if (fullAt)
        QCOMPARE(result.sessionFullAt->secondsSince1970, fullAt->secondsSince1970);
    QVERIFY(!result.weekFullAt);
}

void TestPace::weekForecast_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<OptDate>("fullAt");

    const double reset = 5 * day;
    QTest::newRow("rising over a day")
        << Readings{week(0, 20, reset), week(day, 40, reset)} << OptDate(at(day + 3 * day));
    QTest::newRow("span under two hours")
        << Readings{week(0, 20, reset), week(2 * hour - 1, 40, reset)} << OptDate();
    QTest::newRow("two hours") << Readings{week(0, 20, reset), week(2 * hour, 22, reset)}
                               << OptDate(at(2 * hour + 78 * hour)); // a point an hour
    QTest::newRow("full after the reset")
        << Readings{week(0, 20, reset), week(2 * hour, 21, reset)} << OptDate(); // 158 hours
    QTest::newRow("falling") << Readings{week(0, 50, reset), week(day, 40, reset)} << OptDate();
}

void TestPace::weekForecast() {
    QFETCH(Readings, readings);
    QFETCH(OptDate, fullAt);
    const Forecast result = forecast(readings);
    QCOMPARE(result.weekFullAt.has_value(), fullAt.has_value());
    if (fullAt)
        QCOMPARE(result.weekFullAt->secondsSince1970, fullAt->secondsSince1970);
    const std::optional<Pace> p = pace(readings, LimitKind::week);
    if (fullAt) {
        QVERIFY(p);
        QCOMPARE(p->resetsAt, at(5 * day));
    }
}

// The controller and --print add the reading just taken; a store that already has it must not
// make it count twice, and one that failed to keep it must not lose it.
void TestPace::forecastCountsTheLatestReadingOnce() {
    const double reset = 4 * hour;
    const Reading latest = session(hour, 40, reset);
    const Readings stored{session(0, 10, reset)};
    const Forecast without = forecast(stored, latest);
    Readings both = stored;
    both.push_back(latest);
    QCOMPARE(forecast(both, latest), without);
    QVERIFY(without.sessionFullAt);
    QCOMPARE(without.sessionFullAt->secondsSince1970, at(3 * hour).secondsSince1970);
}

void TestPace::fullAtText_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    const int s = int(LimitKind::session), w = int(LimitKind::week);
    // 09:00 UTC on Tuesday.
    QTest::newRow("session, UTC") << QByteArray("UTC") << s << "en_GB"
                                  << "full at 09:00";
    QTest::newRow("session, Berlin") << QByteArray("Europe/Berlin") << s << "en_GB"
                                     << "full at 10:00";
    QTest::newRow("session, US format") << QByteArray("America/New_York") << s << "en_US"
                                        << "full at 4:00\u202FAM";
    QTest::newRow("week, UTC") << QByteArray("UTC") << w << "en_GB"
                               << "full Tue 09:00";
    // Auckland is thirteen hours ahead in December: late on the same Tuesday.
    QTest::newRow("week, Auckland") << QByteArray("Pacific/Auckland") << w << "en_GB"
                                    << "full Tue 22:00";
    QTest::newRow("week, German weekday") << QByteArray("Europe/Berlin") << w << "de_DE"
                                          << "full Di. 10:00";
    // The C locale's short time format has seconds; a full time never shows them.
    QTest::newRow("session, C locale") << QByteArray("UTC") << s << "C"
                                       << "full at 09:00";
    QTest::newRow("week, C locale") << QByteArray("UTC") << w << "C"
                                    << "full Tue 09:00";
}

void TestPace::fullAtText() {
    QFETCH(QByteArray, zone);
    QFETCH(int, kind);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const QString shown = meterling::fullAtText(at(0), LimitKind(kind), QLocale(locale));
    qputenv("TZ", saved);
    tzset();
    // CLDR has changed the space before AM over the years; either is the locale's style.
    QCOMPARE(QString(shown).replace(u'\u202F', u' '), QString(text).replace(u'\u202F', u' '));
}

QTEST_GUILESS_MAIN(TestPace)
#include "tst_pace.moc"
