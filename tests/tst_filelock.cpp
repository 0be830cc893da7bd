// The fetch locks on files, as several processes of one user share them.

#include "fakes/Fakes.h"
#include "platform/linux/FileLockLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meterling;
using namespace meterling::fakes;

namespace {

enum class Fault { folderInItsPlace, noRightToWrite, replacementUnusableToo };

// Two processes' locks on `path` (two objects: flock sets their descriptors apart as it does
// two processes'): 0 when they keep each other out of each lock in line (`shared`) or both
// take it, and each has logged `lines` lines and the first names `replacement`; else the number
// of the step that went otherwise.
int twoHolders(const QString& path, bool shared, std::size_t lines, const QString& replacement) {
    FakeLog logA, logB;
    FileLockLine a(path, logA), b(path, logB);
    for (int place = 0; place < FileLockLine::lockPlaces; ++place) {
        if (!a.tryLock(place))
            return 1;
        if (b.tryLock(place) == shared)
            return 2;
        a.unlock();
        b.unlock();
    }
    if (!a.tryLock(0) || logA.lines.size() != lines || logB.lines.size() != lines)
        return 3;
    if (lines > 0 && !logA.lines[0].message.contains(replacement))
        return 4;
    return 0;
}

} // namespace

class TestFileLock : public QObject {
    Q_OBJECT
private slots:
    void locksStandInLine();
    void unusableFileIsReplaced_data();
    void unusableFileIsReplaced();
};

// Each lock in line has one holder at a time; a take changes the lock's mark, so that a waiter
// sees the holder move on.
void TestFileLock::locksStandInLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("state/fetch.lock"));
    FakeLog log;
    FileLockLine a(path, log), b(path, log);
    QVERIFY(a.tryLock(0));
    QVERIFY(a.tryLock(0));
    QVERIFY(!b.tryLock(0));
    QVERIFY(b.tryLock(1));
    QVERIFY(!a.tryLock(1)); // and a let go of the first on trying
    QVERIFY(b.tryLock(0));  // b let go of the second
    const QByteArray mark = a.holderMark(0);
    QVERIFY(!mark.isEmpty());
    QCOMPARE(b.holderMark(0), mark);
    b.unlock();
    QCOMPARE(a.holderMark(0), mark);
    QVERIFY(b.tryLock(0));
    QVERIFY(a.holderMark(0) != mark);
    QVERIFY(QFile::exists(path) && QFile::exists(path + QStringLiteral(".1")));
    QVERIFY(log.lines.empty());
}

void TestFileLock::unusableFileIsReplaced_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<int>("lines");
    QTest::newRow("a folder in its place") << Fault::folderInItsPlace << true << 1;
    QTest::newRow("no right to write it") << Fault::noRightToWrite << true << 1;
    QTest::newRow("the replacement unusable too") << Fault::replacementUnusableToo << false << 2;
}

// A lock file that cannot be used is replaced by one in the runtime folder, which every process
// of the user finds by the same name, so that they still keep each other out; each says so in
// its log, once. Only where that cannot be used either do they fetch unguarded.
void TestFileLock::unusableFileIsReplaced() {
    QFETCH(Fault, fault);
    QFETCH(bool, shared);
    QFETCH(int, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    const QString path = state + QStringLiteral("/fetch.lock");
    QVERIFY(QDir().mkpath(state) && QDir().mkpath(runtime));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    switch (fault) {
    case Fault::folderInItsPlace:
        for (int place = 0; place < FileLockLine::lockPlaces; ++place)
            QVERIFY(QDir().mkpath(place == 0 ? path : path + u'.' + QString::number(place)));
        break;
    case Fault::noRightToWrite:
        for (int place = 0; place < FileLockLine::lockPlaces; ++place) {
            QFile file(place == 0 ? path : path + u'.' + QString::number(place));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ReadOther));
        }
        QVERIFY(QFile::setPermissions(dir.path(), everyone));
        QVERIFY(QFile::setPermissions(runtime, everyone));
        break;
    case Fault::replacementUnusableToo:
        for (int place = 0; place < FileLockLine::lockPlaces; ++place)
            QVERIFY(QDir().mkpath(place == 0 ? path : path + u'.' + QString::number(place)));
        QFile blocker(runtime + QStringLiteral("/Meterling"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        break;
    }
    const QString replacement = runtime + QStringLiteral("/Meterling/fetch.lock-");
    if (fault != Fault::noRightToWrite || geteuid() != 0) {
        QCOMPARE(twoHolders(path, shared, std::size_t(lines), replacement), 0);
    } else {
        // The superuser may write any file: the processes run as nobody.
        const pid_t child = fork();
        if (child == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(99);
            _exit(twoHolders(path, shared, std::size_t(lines), replacement));
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    if (shared)
        QVERIFY(!QDir(runtime + QStringLiteral("/Meterling")).entryList(QDir::Files).isEmpty());
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
