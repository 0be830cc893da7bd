// The folder of a process's own (the tray's icon files): made safely, held while it lives,
// removed after it, and what a crashed process left removed without touching a living one's.

#include "platform/linux/ProcessFolder.h"

#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace meterling;

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

qint64 modified(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mtime : -1;
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TestProcessFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void madePrivateAndRemovedAtTheEnd();
    void storesWholeFilesAndMarksEachChange();
    void removesFilesAndStaysInside();
    void removesWhatNoProcessHolds();
    void refusesAParentThatIsNotOurs_data();
    void refusesAParentThatIsNotOurs();

private:
    std::unique_ptr<QTemporaryDir> base_;
};

void TestProcessFolder::init() {
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
}

void TestProcessFolder::madePrivateAndRemovedAtTheEnd() {
    QString path;
    {
        const ProcessFolder one(base_->path(), QStringLiteral("tray"));
        const ProcessFolder two(base_->path(), QStringLiteral("tray"));
        path = one.path();
        QVERIFY(!path.isEmpty());
        QCOMPARE(QFileInfo(path).dir().path(), base_->filePath("Meterling"));
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("tray.")));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(modeOf(path), mode_t(0700));
        QCOMPARE(modeOf(base_->filePath("Meterling")), mode_t(0700));
        // Two at a time (a second instance, a tray item made anew) each have their own.
        QVERIFY(two.path() != path);
        QVERIFY(QFileInfo(two.path()).isDir());
    }
    QVERIFY(!QFileInfo::exists(path));
    // The last one out takes the parent folder along.
    QVERIFY(!QFileInfo::exists(base_->filePath("Meterling")));
    // Without a base there is nothing to make, and nothing is stored.
    ProcessFolder none{QString(), QStringLiteral("tray")};
    QCOMPARE(none.path(), QString());
    QVERIFY(!none.store({{QStringLiteral("a.png"), "x"}}));
}

void TestProcessFolder::storesWholeFilesAndMarksEachChange() {
    ProcessFolder folder(base_->path(), QStringLiteral("tray"));
    const QDir root(folder.path());
    const QString icon = QStringLiteral("icons/hicolor/22x22/apps/a.png");
    QVERIFY(folder.store({{icon, "first"}, {QStringLiteral("icons/index.theme"), "theme"}}));
    QCOMPARE(contentOf(root.filePath(icon)), QByteArray("first"));
    QCOMPARE(contentOf(root.filePath("icons/index.theme")), QByteArray("theme"));
    QCOMPARE(modeOf(root.filePath("icons/hicolor")), mode_t(0700));
    // No temporary file is left beside them.
    QCOMPARE(QDir(root.filePath("icons/hicolor/22x22/apps")).entryList(QDir::Files),
             QStringList{"a.png"});

    // Readers that compare a folder's time to the second see every change, also several within
    // one second: each folder on the way moves on by a second at least each time.
    const QStringList folders{QString(), "icons", "icons/hicolor", "icons/hicolor/22x22",
                              "icons/hicolor/22x22/apps"};
    std::vector<qint64> before;
    for (const QString& f : folders)
        before.push_back(modified(root.filePath(f)));
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(folder.store(
            {{QStringLiteral("icons/hicolor/22x22/apps/b%1.png").arg(round), "next"}}));
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const qint64 now = modified(root.filePath(folders[i]));
            QVERIFY2(now > before[i], qPrintable(folders[i]));
            before[i] = now;
        }
    }
    // A folder off the way keeps its time.
    QVERIFY(folder.store({{QStringLiteral("other/x.png"), "x"}}));
    QCOMPARE(modified(root.filePath("icons/hicolor")), before[2]);
    QVERIFY(modified(root.filePath("")) > before[0]);
}

void TestProcessFolder::removesFilesAndStaysInside() {
    ProcessFolder folder(base_->path(), QStringLiteral("tray"));
    const QDir root(folder.path());
    QVERIFY(
        folder.store({{QStringLiteral("icons/a.png"), "a"}, {QStringLiteral("icons/b.png"), "b"}}));
    const qint64 before = modified(root.filePath("icons"));
    folder.remove({QStringLiteral("icons/a.png"), QStringLiteral("icons/missing.png")});
    QVERIFY(!QFileInfo::exists(root.filePath("icons/a.png")));
    QVERIFY(QFileInfo::exists(root.filePath("icons/b.png")));
    QVERIFY(modified(root.filePath("icons")) > before);

    // Names that lead out of the folder are refused, whatever they would have touched.
    QFile outside(base_->filePath("outside.png"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("keep");
    outside.close();
    const QString escape = QStringLiteral("../../outside.png");
    QVERIFY(!folder.store({{escape, "overwritten"}}));
    folder.remove({escape, base_->filePath("outside.png")});
    QCOMPARE(contentOf(base_->filePath("outside.png")), QByteArray("keep"));
}

void TestProcessFolder::removesWhatNoProcessHolds() {
    const QDir parent(base_->filePath("Meterling"));
    ProcessFolder living(base_->path(), QStringLiteral("tray"));
    QVERIFY(living.store({{QStringLiteral("icons/a.png"), "a"}}));
    // What a crashed process left: its folder, no longer locked by anyone.
    QVERIFY(parent.mkpath(QStringLiteral("tray.crashd/icons/hicolor")));
    QFile left(parent.filePath("tray.crashd/icons/hicolor/x.png"));
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();
    // Not ours to judge: another kind's folder, and a link named like one that leads elsewhere.
    QVERIFY(parent.mkpath(QStringLiteral("history.crashd")));
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), parent.filePath("tray.linked")));
    QFile kept(elsewhere.filePath("kept.png"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();

    const ProcessFolder next(base_->path(), QStringLiteral("tray"));
    QVERIFY(!next.path().isEmpty());
    QVERIFY(!QFileInfo::exists(parent.filePath("tray.crashd")));
    QVERIFY(QFileInfo::exists(living.path() + "/icons/a.png"));
    QVERIFY(QFileInfo::exists(parent.filePath("history.crashd")));
    QVERIFY(QFileInfo::exists(elsewhere.filePath("kept.png")));
    QCOMPARE(ProcessFolder::removeAbandoned(base_->path(), QStringLiteral("tray")), 0);
}

void TestProcessFolder::refusesAParentThatIsNotOurs_data() {
    QTest::addColumn<bool>("link");
    QTest::newRow("a link to another folder") << true;
    QTest::newRow("another user's folder") << false;
}

void TestProcessFolder::refusesAParentThatIsNotOurs() {
    QFETCH(bool, link);
    QTemporaryDir elsewhere;
    const QString parent = base_->filePath("Meterling");
    if (link) {
        QVERIFY(QFile::link(elsewhere.path(), parent));
    } else {
        if (::geteuid() != 0)
            QSKIP("making a folder another user's needs root");
        QVERIFY(QDir().mkdir(parent));
        QVERIFY(::chown(QFile::encodeName(parent).constData(), 65534, 65534) == 0);
    }
    const ProcessFolder folder(base_->path(), QStringLiteral("tray"));
    QCOMPARE(folder.path(), QString());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{});
    QCOMPARE(QDir(parent).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
}

QTEST_GUILESS_MAIN(TestProcessFolder)
#include "tst_processfolder.moc"
