#include "platform/linux/SingleInstance.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace meterling;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondHolderIsRefused();
    void lockIsFreedWithItsHolder();
    void defaultPathIsInRuntimeFolder();
};

void TestSingleInstance::secondHolderIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    SingleInstance first(path);
    SingleInstance second(path);
    QVERIFY(first.acquire());
    QVERIFY(first.acquire());
    QVERIFY(!second.acquire());
}

void TestSingleInstance::lockIsFreedWithItsHolder() {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    const QByteArray name = QFile::encodeName(path);
    auto holder = std::make_optional<SingleInstance>(path);
    QVERIFY(holder->acquire());
    // Another start opens the file just before its holder ends and removes it.
    const int late = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(late >= 0);
    holder.reset();
    QVERIFY(!QFile::exists(path));                 // nothing left in the runtime folder
    QCOMPARE(::flock(late, LOCK_EX | LOCK_NB), 0); // a lock on the removed file means nothing

    SingleInstance next(path);
    QVERIFY(next.acquire());
    SingleInstance another(path);
    QVERIFY(!another.acquire());
    ::close(late);
}

void TestSingleInstance::defaultPathIsInRuntimeFolder() {
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    QCOMPARE(SingleInstance::defaultLockPath(), dir.filePath("org.meterling.Meterling.lock"));
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/folder");
    const QString fallback = SingleInstance::defaultLockPath();
    QVERIFY2(fallback.endsWith("/org.meterling.Meterling.lock"), qPrintable(fallback));
    // A private folder of the user's own, not a shared one where another user could hold it.
    const QFileInfo folder(QFileInfo(fallback).path());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), ::getuid());
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
