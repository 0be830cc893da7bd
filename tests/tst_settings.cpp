/*
 * Checks the settings store against real files in a temporary folder: what it reads from missing,
 * odd and damaged files, what it writes, and how it notices changes made outside it. QtTest calls
 * the init slot before each test function and each data row, so a test starts with a path at which
 * neither the file nor its folder exists. Tests then put bytes there, open a store on that path,
 * and compare both the values returned and the bytes left on disk. The table of inputs sets the
 * key, and the type of the expected value picks the store method under test.
 */
#include "platform/linux/QtSettingsStore.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

using namespace meterling;

namespace {

// Both tested bools default to true here, so a false read from a file can't be mistaken for the
// default. Keys left out, such as "other", show what the store gives with nothing registered:
// false, 0 or no text.
const QVariantMap registered{
    {"interval", 150}, {"showFable", true}, {"showBudget", true}, {"onlyWhileClaude", true}};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Truncates and rewrites the file in place, and closes it on return, so the bytes are there for
// the next read. The folder must already exist, as opening a file doesn't create it.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void reads_data();
    void reads();
    void tableFallbacksWithoutRegistering();
    void corruptFileKeptOnWrite();
    void writesOnlyWhatIsSet();
    void defaultPathFollowsXdg();
    void followsEveryWayTheFileChanges();

private:
    // Owns the folder: replacing or destroying it deletes the folder with all its files.
    std::unique_ptr<QTemporaryDir> tmp_;
    QString path_;
};

void TestSettings::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    path_ = tmp_->filePath(QStringLiteral("Meterling/Meterling.conf"));
}

void TestSettings::reads_data() {
    // `file` is the settings file ("<none>": no file); every read leaves it as it was.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected"); // bool, qint64, QString, or invalid for no text

    const QByteArray none = "<none>";
    QTest::newRow("no file: registered bool") << none << "showFable" << QVariant(true);
    QTest::newRow("no file: registered integer") << none << "interval" << QVariant(qint64(150));
    QTest::newRow("no file: unregistered bool") << none << "other" << QVariant(false);
    QTest::newRow("no file: unregistered integer") << none << "otherNumber" << QVariant(qint64(0));
    QTest::newRow("no file: unregistered text") << none << "watchBundleID" << QVariant();
    QTest::newRow("stored integer")
        << QByteArray("[General]\ninterval=300\n") << "interval" << QVariant(qint64(300));
    // The rows from here on have no [General] line; their keys must read as if they stood under
    // it.
    QTest::newRow("negative integer")
        << QByteArray("interval=-5\n") << "interval" << QVariant(qint64(-5));
    QTest::newRow("integer of the wrong kind")
        << QByteArray("interval=abc\n") << "interval" << QVariant(qint64(150));
    QTest::newRow("fraction is not an integer")
        << QByteArray("interval=1.5\n") << "interval" << QVariant(qint64(150));
    QTest::newRow("bool of the wrong kind")
        << QByteArray("showFable=maybe\n") << "showFable" << QVariant(true);
    QTest::newRow("bool NO") << QByteArray("showFable=NO\n") << "showFable" << QVariant(false);
    QTest::newRow("bool False") << QByteArray("showFable=False\n") << "showFable"
                                << QVariant(false);
    QTest::newRow("bool 0") << QByteArray("showFable=0\n") << "showFable" << QVariant(false);
    QTest::newRow("bool yes") << QByteArray("other=yes\n") << "other" << QVariant(true);
    QTest::newRow("bool TRUE") << QByteArray("other=TRUE\n") << "other" << QVariant(true);
    QTest::newRow("bool 1") << QByteArray("other=1\n") << "other" << QVariant(true);
    // "other" has no registered default, so an unreadable bool ends as false, whereas
    // showFable=maybe above ends as its registered true.
    QTest::newRow("bool 2 is no bool") << QByteArray("other=2\n") << "other" << QVariant(false);
    QTest::newRow("text") << QByteArray("watchBundleID=org.example.App\n") << "watchBundleID"
                          << QVariant(QStringLiteral("org.example.App"));
    // QSettings splits an unquoted value at its commas, so the text has to be joined again:
    // "50,90" becomes the items 50 and 90, then "50,90". The spaces in the next row are lost in
    // the split.
    QTest::newRow("an unquoted list reads as written")
        << QByteArray("notifyAt=50,90\n") << "notifyAt" << QVariant(QStringLiteral("50,90"));
    QTest::newRow("an unquoted list loses the spaces around its items")
        << QByteArray("notifyAt=50, 90\n") << "notifyAt" << QVariant(QStringLiteral("50,90"));
    // This is how QSettings writes a value that holds nothing: the key is present, yet the default
    // must apply.
    QTest::newRow("invalid value")
        << QByteArray("interval=@Invalid()\n") << "interval" << QVariant(qint64(150));
    // The literal macro takes the length from the array, so the bytes after the embedded \0 are
    // kept; building from a plain char pointer would stop there.
    const QByteArray corrupt = QByteArrayLiteral(
        "\xff\xfe[[[\0garbage\nshowFable=no\ninterval=\x01\x02\n[unclosed\n\xc3\x28=\xa0\xa1\n");
    QTest::newRow("corrupt file: integer") << corrupt << "interval" << QVariant(qint64(150));
    QTest::newRow("corrupt file: readable line") << corrupt << "showFable" << QVariant(false);
}

void TestSettings::reads() {
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    if (file != "<none>") {
        QDir().mkpath(QFileInfo(path_).path());
        writeAll(path_, file);
    }
    QtSettingsStore store(path_);
    store.registerDefaults(registered);
    // Rows must spell integers as qint64: a plain int has another type id and would land in the
    // default branch, which expects no text.
    switch (expected.typeId()) {
    case QMetaType::Bool:
        QCOMPARE(store.boolForKey(key), expected.toBool());
        break;
    case QMetaType::LongLong:
        QCOMPARE(store.integerForKey(key), expected.toLongLong());
        break;
    case QMetaType::QString:
        QCOMPARE(store.stringForKey(key), expected.toString());
        break;
    default:
        QCOMPARE(store.stringForKey(key), std::nullopt);
    }
    // Reading neither creates, changes nor replaces the file.
    QCOMPARE(readAll(path_), file);
}

// A store is made with the settings table's fallbacks: no mode registers them itself.
void TestSettings::tableFallbacksWithoutRegistering() {
    const QtSettingsStore store(path_);
    QCOMPARE(read(store, setting::interval), setting::interval.fallback);
    QCOMPARE(read(store, setting::showFable), setting::showFable.fallback);
    QCOMPARE(read(store, setting::showOtherLimit), setting::showOtherLimit.fallback);
    // This fallback is kept as Latin-1 characters, so it is converted before it can be compared
    // with the text read.
    QCOMPARE(read(store, setting::notifyAt), QString::fromLatin1(setting::notifyAt.fallback));
    QCOMPARE(read(store, setting::accounts), std::nullopt);
    QVERIFY(!QFile::exists(path_));
}

void TestSettings::corruptFileKeptOnWrite() {
    const QByteArray corrupt =
        QByteArrayLiteral("\xff\xfe[[[\0garbage\nshowBudget=no\n\xc3\x28=\xa0\xa1\n");
    QDir().mkpath(QFileInfo(path_).path());
    writeAll(path_, corrupt);
    const QString backup = path_ + QStringLiteral(".corrupt");
    {
        // The inner scope destroys this store before the file is opened again, so the values
        // checked at the end have to come from disk.
        QtSettingsStore store(path_);
        store.registerDefaults(registered);
        // The registered default is true, so false proves the line was read from the damaged file;
        // it must also survive the rewrites below.
        QCOMPARE(store.boolForKey(QStringLiteral("showBudget")), false);
        store.setBool(QStringLiteral("showFable"), false);
        QCOMPARE(readAll(backup), corrupt);
        // A second write keeps the copy of the original, not of the rewritten file.
        store.setInteger(QStringLiteral("interval"), 300);
        QCOMPARE(readAll(backup), corrupt);
        QCOMPARE(store.boolForKey(QStringLiteral("showFable")), false);
        QCOMPARE(store.boolForKey(QStringLiteral("showBudget")), false);
        QCOMPARE(store.integerForKey(QStringLiteral("interval")), 300);
    }
    QtSettingsStore reopened(path_);
    QCOMPARE(reopened.boolForKey(QStringLiteral("showFable")), false);
    QCOMPARE(reopened.integerForKey(QStringLiteral("interval")), 300);
}

void TestSettings::writesOnlyWhatIsSet() {
    {
        QtSettingsStore store(path_);
        store.registerDefaults(registered);
        QCOMPARE(store.boolForKey(QStringLiteral("showBudget")), true);
        QVERIFY(!QFile::exists(path_));
        store.setBool(QStringLiteral("showFable"), false);
        store.setInteger(QStringLiteral("interval"), 600);
        // The file is read while the store is still alive, so both setters must have reached the
        // disk by the time they return.
        const QByteArray written = readAll(path_);
        QVERIFY2(written.contains("showFable=false"), written.constData());
        QVERIFY2(written.contains("interval=600"), written.constData());
        QVERIFY2(!written.contains("showBudget") && !written.contains("onlyWhileClaude"),
                 written.constData());
        // An edit made by hand while the store is in use is seen at the next read.
        writeAll(path_, "[General]\ninterval=42\n");
        QCOMPARE(store.integerForKey(QStringLiteral("interval")), 42);
        // The edit dropped the showFable line, so the false set earlier must give way to the
        // registered true.
        QCOMPARE(store.boolForKey(QStringLiteral("showFable")), true);
    }
    QVERIFY(!QFile::exists(path_ + QStringLiteral(".corrupt")));
}

void TestSettings::defaultPathFollowsXdg() {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", tmp_->path().toLocal8Bit());
    const QString path = QtSettingsStore::defaultPath();
    qputenv("XDG_CONFIG_HOME", saved);
    // Compared only after the variable is put back, because a failing QCOMPARE returns at once and
    // would leave the temporary folder set for later tests.
    QCOMPARE(path, tmp_->filePath(QStringLiteral("Meterling/Meterling.conf")));
}

// Whichever way the file comes to change (made with its folder, written in place, replaced as
// editors and QSettings save, its own writes), the follower hears of it and the next read sees
// it.
void TestSettings::followsEveryWayTheFileChanges() {
    QtSettingsStore store(path_);
    int changes = 0;
    // Following starts before the folder exists, so the follower must also cope with a missing
    // parent.
    store.follow([&changes] { ++changes; });
    // Whether a change is heard (waiting for it, up to a bound that only stops a hang) and the
    // next read sees `interval`.
    const auto seen = [&](const QByteArray& interval) {
        // The count is taken after the caller's write, so this relies on the callback arriving
        // from the event loop and not during the write itself.
        const int before = changes;
        const QDeadlineTimer bound(60'000);
        while (changes == before && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return changes > before &&
               store.stringForKey(QStringLiteral("interval")) == QString::fromLatin1(interval);
    };

    QVERIFY(QDir().mkpath(QFileInfo(path_).absolutePath()));
    writeAll(path_, "[General]\ninterval=301\n");
    QVERIFY(seen("301"));
    writeAll(path_, "[General]\ninterval=302\n");
    QVERIFY(seen("302"));
    // Two replacements in a row: after the first, the path names a different file, so hearing 304
    // shows that the follower moved on to the new one.
    for (const QByteArray interval : {"303", "304"}) {
        const QString saved = path_ + QStringLiteral(".new");
        writeAll(saved, "[General]\ninterval=" + interval + "\n");
        // The system call replaces an existing target in one step, while QFile::rename refuses to
        // overwrite.
        QVERIFY(::rename(QFile::encodeName(saved).constData(),
                         QFile::encodeName(path_).constData()) == 0);
        QVERIFY(seen(interval));
    }
    writeAll(path_, "[General]\ninterval=305\n");
    QVERIFY(seen("305"));
    store.setInteger(QStringLiteral("interval"), 306);
    QVERIFY(seen("306"));
}

// Creates a QCoreApplication, whose events the follower test processes, without needing a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
