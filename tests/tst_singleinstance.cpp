#include "app/SingleInstance.h"

#include <QTemporaryDir>
#include <QtTest>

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
    {
        SingleInstance first(path);
        QVERIFY(first.acquire());
    }
    SingleInstance second(path);
    QVERIFY(second.acquire());
}

void TestSingleInstance::defaultPathIsInRuntimeFolder() {
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    QCOMPARE(SingleInstance::defaultLockPath(), dir.filePath("org.meterling.Meterling.lock"));
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/folder");
    QVERIFY(SingleInstance::defaultLockPath().startsWith(QDir::tempPath() + "/"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
