#include "platform/linux/LineReader.h"
#include "platform/linux/UniqueFd.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace meterling;

namespace {

// A pipe whose ends never block: the reader's end as a child's output would be, and the test's
// end so that a write larger than the pipe lets the reader run in between.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;

    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd = UniqueFd(fds[0]);
            writeEnd = UniqueFd(fds[1]);
        }
    }

    int unread() const {
        int bytes = 0;
        return ::ioctl(readEnd.get(), FIONREAD, &bytes) == 0 ? bytes : -1;
    }
};

} // namespace

class TestLineReader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void stopDropsWhatFollows();

private:
    // Writes `bytes` and lets the reader take all of them: each call is at least one read.
    static void feed(Pipe& pipe, QByteArray bytes);
};

void TestLineReader::feed(Pipe& pipe, QByteArray bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t written =
            ::write(pipe.writeEnd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (written > 0)
            bytes.remove(0, written);
        else if (errno == EAGAIN)
            QCoreApplication::processEvents();
        else
            QFAIL("write failed");
    }
    QTRY_COMPARE(pipe.unread(), 0);
}

void TestLineReader::lines_data() {
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("maxLineBytes");
    QTest::addColumn<bool>("closed"); // the writer closes its end after the last read
    QTest::addColumn<QByteArrayList>("events");

    QTest::newRow("lines of one read")
        << QByteArrayList{"a\nbc\n"} << 100 << true << QByteArrayList{"La", "Lbc", "E"};
    QTest::newRow("a line split across reads")
        << QByteArrayList{"ab", "c\nd", "e\n"} << 100 << true << QByteArrayList{"Labc", "Lde", "E"};
    QTest::newRow("empty lines") << QByteArrayList{"\n\nx\n"} << 100 << true
                                 << QByteArrayList{"L", "L", "Lx", "E"};
    // The reader splits at line feeds only; the fetch drops a carriage return itself.
    QTest::newRow("carriage return kept") << QByteArrayList{"x\r\n", "\r\n", "a\rb\n"} << 100
                                          << true << QByteArrayList{"Lx\r", "L\r", "La\rb", "E"};
    QTest::newRow("last line without a line feed delivered at the end")
        << QByteArrayList{"a\nb"} << 100 << true << QByteArrayList{"La", "Lb", "E"};
    QTest::newRow("nothing after the last line feed")
        << QByteArrayList{"a\n"} << 100 << true << QByteArrayList{"La", "E"};
    QTest::newRow("no input at all") << QByteArrayList{} << 100 << true << QByteArrayList{"E"};
    QTest::newRow("open input: an unfinished line is held")
        << QByteArrayList{"a\nb"} << 100 << false << QByteArrayList{"La"};

    QTest::newRow("line at the bound kept")
        << QByteArrayList{"abcd\nx\n"} << 4 << true << QByteArrayList{"Labcd", "Lx", "E"};
    QTest::newRow("line at the bound across reads")
        << QByteArrayList{"ab", "cd\n"} << 4 << true << QByteArrayList{"Labcd", "E"};
    QTest::newRow("line over the bound skipped")
        << QByteArrayList{"abcde\nx\n"} << 4 << true << QByteArrayList{"Lx", "E"};
    QTest::newRow("bound passed at the start of a read")
        << QByteArrayList{"abcd", "e\nok\n"} << 4 << true << QByteArrayList{"Lok", "E"};
    // Each read after the first would be a line within the bound on its own.
    QTest::newRow("long line skipped up to its line feed")
        << QByteArrayList{"abc", "de", "fg", "h\nok\n"} << 4 << true << QByteArrayList{"Lok", "E"};
    // Reads of at most 64 KiB; the line's tail from any of them on is within the bound.
    QTest::newRow("long line over many reads skipped to its end")
        << QByteArrayList{QByteArray(300'000, ' ') + "tail\nok\n"} << 70'000 << true
        << QByteArrayList{"Lok", "E"};
    QTest::newRow("long last line without a line feed not delivered")
        << QByteArrayList{"ok\nabcdef"} << 4 << true << QByteArrayList{"Lok", "E"};
}

void TestLineReader::lines() {
    QFETCH(QByteArrayList, reads);
    QFETCH(int, maxLineBytes);
    QFETCH(bool, closed);
    QFETCH(QByteArrayList, events);
    Pipe pipe;
    QVERIFY(pipe.readEnd.valid());
    LineReader reader(pipe.readEnd.get(), maxLineBytes);
    QByteArrayList seen; // in order: "L" and a line, or "E" for the end
    connect(&reader, &LineReader::lineRead, this,
            [&](const QByteArray& line) { seen << 'L' + line; });
    connect(&reader, &LineReader::ended, this, [&] { seen << "E"; });
    for (const QByteArray& bytes : reads) {
        feed(pipe, bytes);
        if (QTest::currentTestFailed())
            return;
    }
    if (closed) {
        pipe.writeEnd.reset();
        QTRY_VERIFY(seen.endsWith("E"));
    }
    QCoreApplication::processEvents();
    QCOMPARE(seen, events);
}

// stop() from a handler: nothing more is emitted, also not for lines of the same read, nor the
// end; the descriptor stays open, it is not the reader's.
void TestLineReader::stopDropsWhatFollows() {
    Pipe pipe;
    QVERIFY(pipe.readEnd.valid());
    auto reader = std::make_unique<LineReader>(pipe.readEnd.get(), 100);
    QByteArrayList seen;
    connect(reader.get(), &LineReader::lineRead, this, [&](const QByteArray& line) {
        seen << 'L' + line;
        reader->stop();
    });
    connect(reader.get(), &LineReader::ended, this, [&] { seen << "E"; });
    feed(pipe, "a\nb\nc");
    QCOMPARE(::write(pipe.writeEnd.get(), "d\n", 2), 2);
    pipe.writeEnd.reset();
    QTest::qWait(50);
    QCOMPARE(seen, QByteArrayList{"La"});
    reader.reset();
    QVERIFY(::fcntl(pipe.readEnd.get(), F_GETFD) != -1);
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
