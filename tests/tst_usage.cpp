/*
 * Checks how usage results compare and how stored usage JSON reads back. Each test is a pair: Qt
 * Test runs the _data method first to fill a table, then calls the method of the same name once
 * per row, which fetches its columns by name. The rows share no state, so a new case needs only a
 * new row.
 */
#include "usage/Usage.h"
#include "usage/UsageJson.h"

#include <QtTest>

using namespace meterling;

// QTest columns carry values in QVariant, so the type must be declared before addColumn and QFETCH
// name it.
Q_DECLARE_METATYPE(meterling::UsageResult)

namespace {

// Limits left out stay absent, so okWith(std::nullopt) is a successful result with no figures.
UsageResult okWith(std::optional<Limit> session, std::optional<Limit> week = std::nullopt,
                   std::optional<Limit> fable = std::nullopt) {
    return UsageResult::ok(Usage{session, week, fable});
}

} // namespace

class TestUsage : public QObject {
    Q_OBJECT
private slots:
    void equality_data();
    void equality();
    void storedFiguresBeyondTheRange_data();
    void storedFiguresBeyondTheRange();
};

void TestUsage::equality_data() {
    QTest::addColumn<UsageResult>("a");
    QTest::addColumn<UsageResult>("b");
    QTest::addColumn<bool>("equal");

    const Date t{1748790000.0};
    // Near 1.7 billion a double still resolves under a microsecond, so the extra millisecond
    // survives and the two dates differ.
    const Date tPlus1ms{1748790000.001};
    const Limit fifty{50, std::nullopt};

    QTest::newRow("same percent, no reset")
        << okWith(fifty) << okWith(Limit{50, std::nullopt}) << true;
    QTest::newRow("percent differs") << okWith(Limit{50, t}) << okWith(Limit{51, t}) << false;
    QTest::newRow("reset only on one side") << okWith(Limit{50, t}) << okWith(fifty) << false;
    QTest::newRow("resets 1 ms apart")
        << okWith(Limit{50, t}) << okWith(Limit{50, tPlus1ms}) << false;
    QTest::newRow("same reset") << okWith(Limit{50, t}) << okWith(Limit{50, Date{t}}) << true;
    QTest::newRow("limit present vs absent") << okWith(fifty) << okWith(std::nullopt) << false;
    QTest::newRow("same limit in another field")
        << okWith(fifty) << okWith(std::nullopt, fifty) << false;
    QTest::newRow("fable differs") << okWith(fifty, fifty, fifty) << okWith(fifty, fifty) << false;
    QTest::newRow("all fields absent") << okWith(std::nullopt) << okWith(std::nullopt) << true;
    // Neither side has a figure, so only the kind of result can tell them apart.
    QTest::newRow("ok vs failed") << okWith(std::nullopt) << UsageResult::failed() << false;
    QTest::newRow("notFound vs signedOut")
        << UsageResult::notFound() << UsageResult::signedOut() << false;
    QTest::newRow("failed vs failed") << UsageResult::failed() << UsageResult::failed() << true;
    QTest::newRow("notFound vs failed")
        << UsageResult::notFound() << UsageResult::failed() << false;
}

void TestUsage::equality() {
    QFETCH(UsageResult, a);
    QFETCH(UsageResult, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Swapped operands catch a comparison that looks at one side only.
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

// A reading an older version stored with a figure beyond ±10^15 percent reads back without
// that figure, as the answer would have been read now; the rest of the reading stands.
void TestUsage::storedFiguresBeyondTheRange_data() {
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<bool>("kept");
    QTest::newRow("10^15") << QByteArray("1000000000000000") << true;
    // The quotes belong to the value, making the percent a JSON string.
    QTest::newRow("-10^15 as text") << QByteArray(R"("-1000000000000000")") << true;
    QTest::newRow("1e17") << QByteArray("1e17") << false;
    // 2^62 still fits a signed 64-bit integer, so the range limit drops it, not overflow.
    QTest::newRow("2^62 as text") << QByteArray(R"("4611686018427387904")") << false;
}

void TestUsage::storedFiguresBeyondTheRange() {
    QFETCH(QByteArray, session);
    QFETCH(bool, kept);
    // The value is spliced in unquoted: the first row gives {"percent":1000000000000000}.
    const std::optional<Usage> usage = usageFromJson(R"({"session":{"percent":)" + session +
                                                     R"(},"week":{"percent":40},"fable":null})");
    // QVERIFY returns on failure, so an empty result is not dereferenced below.
    QVERIFY(usage);
    QCOMPARE(usage->session.has_value(), kept);
    QCOMPARE(usage->week, std::optional(Limit{40, std::nullopt}));
}

QTEST_GUILESS_MAIN(TestUsage)
#include "tst_usage.moc"
