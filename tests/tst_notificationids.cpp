// The notification ids kept in a file that every process of the user changes.

#include "fakes/Fakes.h"
#include "platform/linux/NotificationIdFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

using namespace meterling;
using namespace meterling::fakes;

class TestNotificationIds : public QObject {
    Q_OBJECT
private slots:
    void keepsEachKeyApart();
    void concurrentChangesLoseNothing();
    void anUnusableLockIsLoggedOnce();
};

void TestNotificationIds::keepsEachKeyApart() {
    QTemporaryDir dir;
    FakeLog log;
    const QString path = NotificationIdFile::inRuntimeDir(dir.path());
    QCOMPARE(path, dir.path() + "/Meterling/notifications");
    NotificationIdFile one(path, log);
    NotificationIdFile other(path, log); // another process
    one.remember("session", 7);
    other.remember("work:week", 9);
    QCOMPARE(one.shownId("work:week"), 9u);
    QCOMPARE(other.shownId("session"), 7u);
    other.remember("session", std::nullopt);
    QCOMPARE(one.shownId("session"), 0u);
    QCOMPARE(one.shownId("work:week"), 9u);
    QVERIFY(log.messages().isEmpty());
    // Nothing is left beside the file but its lock.
    QCOMPARE(QDir(dir.filePath("Meterling")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"notifications", "notifications.lock"}));

    NotificationIdFile memory(QString(), log);
    memory.remember("session", 3);
    QCOMPARE(memory.shownId("session"), 3u);
}

// Processes that keep ids at the same moment each read the file, change one key and replace
// the file: every key kept survives, and a reader meanwhile only ever sees whole files.
void TestNotificationIds::concurrentChangesLoseNothing() {
    QTemporaryDir dir;
    const QString path = NotificationIdFile::inRuntimeDir(dir.path());
    constexpr int writers = 8, keys = 40;
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!done) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            if (!text.isEmpty() && !text.endsWith('\n'))
                ++torn;
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&path, w] {
            FakeLog log;
            NotificationIdFile ids(path, log); // each its own descriptor, as a process has
            for (int k = 0; k < keys; ++k)
                ids.remember(QStringLiteral("w%1:k%2").arg(w).arg(k), uint(w * 1000 + k + 1));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    done = true;
    reader.join();
    FakeLog log;
    NotificationIdFile ids(path, log);
    int kept = 0;
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < keys; ++k)
            kept += ids.shownId(QStringLiteral("w%1:k%2").arg(w).arg(k)) == uint(w * 1000 + k + 1);
    }
    QCOMPARE(kept, writers * keys);
    QCOMPARE(torn.load(), 0);
}

// A folder where the lock file would be: the ids are still kept, and that is said once.
void TestNotificationIds::anUnusableLockIsLoggedOnce() {
    QTemporaryDir dir;
    const QString path = NotificationIdFile::inRuntimeDir(dir.path());
    QVERIFY(QDir().mkpath(path + ".lock"));
    FakeLog log;
    NotificationIdFile ids(path, log);
    ids.remember("session", 5);
    ids.remember("week", 6);
    QCOMPARE(ids.shownId("session"), 5u);
    QCOMPARE(ids.shownId("week"), 6u);
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().first().contains("lock"), qPrintable(log.messages().first()));
}

QTEST_GUILESS_MAIN(TestNotificationIds)
#include "tst_notificationids.moc"
