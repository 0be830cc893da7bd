/*
 * Checks that renderLogFormat fills the placeholders of a log format with the arguments in order;
 * each data row picks its argument list by number.
 */
#include "platform/Log.h"

#include <QtTest>

using namespace meterling;

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void rendersFormats_data();
    void rendersFormats();
};

void TestLog::rendersFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("expected");
    // which: 0 no args, 1 text + bool, 2 int, 3 one text for two placeholders, 4 unicode text
    QTest::newRow("plain") << "paused" << 0 << "paused";
    // The bool placeholder gives the word false, although it ends in d like the integer one.
    QTest::newRow("start") << "start, watching %{public}s, running: %{bool,public}d" << 1
                           << "start, watching com.anthropic.claudefordesktop, running: false";
    QTest::newRow("exit") << "Claude Code ended without an answer, exit %{public}d" << 2
                          << "Claude Code ended without an answer, exit -1";
    // With one argument for two placeholders, the second stays in the output as written.
    QTest::newRow("missing arg kept")
        << "%{public}s = %{bool,public}d" << 3 << "showFable = %{bool,public}d";
    // A percent sign that starts no placeholder is kept and uses up no argument.
    QTest::newRow("percent alone") << "100% %{public}s" << 4 << "100% S - · W -";
}

void TestLog::rendersFormats() {
    QFETCH(QString, format);
    QFETCH(int, which);
    QFETCH(QString, expected);
    std::vector<LogArg> args;
    if (which == 1)
        args = {QStringLiteral("com.anthropic.claudefordesktop"), false};
    else if (which == 2)
        args = {-1};
    else if (which == 3)
        args = {QStringLiteral("showFable")};
    else if (which == 4)
        args = {QStringLiteral("S - · W -")};
    // Owns the bytes that constData() points to, so it must outlive the call.
    const QByteArray utf8 = format.toUtf8();
    QCOMPARE(renderLogFormat(utf8.constData(), args), expected);
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
