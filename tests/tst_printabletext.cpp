/*
 * Runs printableText() over a table of inputs: controls and bidi marks must vanish, white space
 * controls must become spaces, and other text must pass unchanged. QtTest calls the _data slot
 * first, then the test slot once for each row. Columns are fetched by name and type, so both slots
 * must agree on them.
 */
#include "usage/PrintableText.h"

#include <QtTest>

using namespace meterling;

class TestPrintableText : public QObject {
    Q_OBJECT
private slots:
    void removesControls_data();
    void removesControls();
};

void TestPrintableText::removesControls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("Opus 4 · Sonnet – 100 %")
                           << "Opus 4 · Sonnet – 100 %";
    // Only ESC and BEL go; the printable rest of each sequence stays as harmless text.
    QTest::newRow("terminal title and clear")
        << QStringLiteral("\x1b]0;title\x07\x1b[2JHaiku") << "]0;title[2JHaiku";
    // The explicit length 5 carries the text past its NUL, where a terminated read would stop
    // after "a".
    QTest::newRow("NUL and DEL") << QString::fromUtf16(u"a\u0000b\u007fc", 5) << "abc";
    QTest::newRow("C1, the one-byte CSI among them")
        << QStringLiteral("a\u009b2Jb\u0080\u009fc") << "a2Jbc";
    QTest::newRow("white space controls part the words")
        << QStringLiteral("a\tb\nc\rd\u0085e\vf\fg") << "a b c d e f g";
    QTest::newRow("bidi controls")
        << QStringLiteral("a\u202Eb\u202Ac\u202Bd\u202Ce\u202Df\u061Cg\u200Eh\u200Fi\u2066j\u2067k"
                          "\u2068l\u2069m")
        << "abcdefghijklm";
    QTest::newRow("letters of right-to-left scripts stay")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627");
    QTest::newRow("other format characters stay: joiners, soft hyphen")
        << QStringLiteral("a\u200Db\u00ADc\u2060d") << QStringLiteral("a\u200Db\u00ADc\u2060d");
    QTest::newRow("beyond the BMP")
        << QStringLiteral("\U0001F600 ok") << QStringLiteral("\U0001F600 ok");
    // QString compares null and empty as equal, so this row accepts either result.
    QTest::newRow("empty") << QString() << QString();
}

void TestPrintableText::removesControls() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(printableText(text), expected);
}

QTEST_GUILESS_MAIN(TestPrintableText)
#include "tst_printabletext.moc"
