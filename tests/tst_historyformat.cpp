/*
 * Feeds fixed readings to the history writers and compares the CSV and JSON they return with the
 * expected text, then checks the time text on its own. The CSV and JSON tests share one constant
 * list of three readings, which mixes complete, partly filled and out-of-range figures. No test
 * changes shared data, so they do not depend on their order.
 */
#include "usage/HistoryFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace meterling;

namespace {

// 2026-12-15T09:05:20.750Z and friends.
constexpr double t0 = 1'797'325'520.75;

// The -5 and the 130 lie outside 0 to 100 and must reach the output unclamped. A change to a value
// here also changes the text expected by csv() and json().
const std::vector<Reading> readings{
    Reading{Date{t0}, Limit{42, Date{1'797'334'200.25}}, Limit{40, Date{1'797'580'800}},
            Limit{3, std::nullopt}},
    Reading{Date{t0 + 150}, std::nullopt, Limit{-5, std::nullopt}, std::nullopt},
    Reading{Date{t0 + 300}, Limit{130, std::nullopt}, std::nullopt, std::nullopt},
};

} // namespace

class TestHistoryFormat : public QObject {
    Q_OBJECT
private slots:
    void csv();
    void json();
    void extraUsageInMinorAndMajorUnits();
    void empty();
    void utcTextDropsFractions_data();
    void utcTextDropsFractions();
};

void TestHistoryFormat::csv() {
    // A missing figure leaves its field empty but keeps its comma, so the columns stay aligned.
    // Reset times have no column.
    QCOMPARE(historyCsv(readings), QByteArray("time,session,week,fable\n"
                                              "2026-12-15T09:05:20Z,42,40,3\n"
                                              "2026-12-15T09:07:50Z,,-5,\n"
                                              "2026-12-15T09:10:20Z,130,,\n"));
}

void TestHistoryFormat::json() {
    const QByteArray text = historyJson(readings);
    QVERIFY(text.endsWith("}]\n"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray array = document.array();
    QCOMPARE(array.size(), 3);
    const QJsonObject first = array[0].toObject();
    // The time plus a figure and a reset time for three limits makes 7. A reading without extra
    // usage gets no key for it.
    QCOMPARE(first.keys().size(), 7);
    QCOMPARE(first["time"].toString(), QString("2026-12-15T09:05:20Z"));
    QCOMPARE(first["session"].toInteger(), 42);
    QCOMPARE(first["sessionResetsAt"].toString(), QString("2026-12-15T11:30:00Z"));
    QCOMPARE(first["week"].toInteger(), 40);
    QCOMPARE(first["weekResetsAt"].toString(), QString("2026-12-18T08:00:00Z"));
    QCOMPARE(first["fable"].toInteger(), 3);
    QVERIFY(first["fableResetsAt"].isNull());
    const QJsonObject second = array[1].toObject();
    // isNull() is false for an absent key, so these checks demand a key written with an explicit
    // null.
    QVERIFY(second["session"].isNull());
    QVERIFY(second["sessionResetsAt"].isNull());
    QCOMPARE(second["week"].toInteger(), -5);
    QVERIFY(second["weekResetsAt"].isNull());
    QVERIFY(second["fable"].isNull());
    QCOMPARE(array[2].toObject()["session"].toInteger(), 130);
    // The keys come in the documented order.
    QVERIFY(text.startsWith("[{\"time\":\"2026-12-15T09:05:20Z\",\"session\":42,"
                            "\"sessionResetsAt\":\"2026-12-15T11:30:00Z\",\"week\":40,"));
}

// The stored amounts are the answer's minor units; the history's JSON gives both.
void TestHistoryFormat::extraUsageInMinorAndMajorUnits() {
    Reading dollars{Date{t0}, Limit{42, std::nullopt}, std::nullopt, std::nullopt};
    // 1240 of 5000 is 24.8 percent. The text matched below runs from brace to brace, so that
    // percentage must not appear in the JSON.
    dollars.extraUsage = ExtraUsage{true, 5000, 1240, 24.8, QStringLiteral("USD")};
    Reading yen = dollars;
    // Yen have no minor unit: 1240 stays 1240, where dollars divide by 100 and give 12.4.
    yen.extraUsage->currency = QStringLiteral("JPY");
    const QByteArray text = historyJson({dollars, yen});
    QVERIFY2(text.contains(R"("extraUsage":{"enabled":true,"usedCredits":1240,"monthlyLimit":5000,)"
                           R"("currency":"USD","usedAmount":12.4,"monthlyLimitAmount":50})"),
             text.constData());
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    const QJsonObject inYen = array[1].toObject()["extraUsage"].toObject();
    QCOMPARE(inYen["usedAmount"].toDouble(), 1240.0);
    QCOMPARE(inYen["monthlyLimitAmount"].toDouble(), 5000.0);
}

void TestHistoryFormat::empty() {
    QCOMPARE(historyCsv({}), QByteArray("time,session,week,fable\n"));
    QCOMPARE(historyJson({}), QByteArray("[]\n"));
}

void TestHistoryFormat::utcTextDropsFractions_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << 0.0 << "1970-01-01T00:00:00Z";
    QTest::newRow("fraction") << 59.999 << "1970-01-01T00:00:59Z";
    // Fractions are floored, not cut toward zero: -0.5 falls in second -1, which is 23:59:59 of
    // the day before.
    QTest::newRow("before 1970") << -0.5 << "1969-12-31T23:59:59Z";
    QTest::newRow("far future") << 1e300 << "-";
}

void TestHistoryFormat::utcTextDropsFractions() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(utcText(Date{seconds}), text);
}

QTEST_GUILESS_MAIN(TestHistoryFormat)
#include "tst_historyformat.moc"
