// The XDG base folders: a variable that holds an absolute path names the folder; unset, empty
// or relative (which the base-directory rules call invalid) it is ignored for the default.

#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/XdgDirs.h"

#include <QtTest>

using namespace meterling;

namespace {

// Sets (or, for a null value, unsets) an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name), saved_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable() {
        if (wasSet_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray saved_;
    bool wasSet_;
};

const QByteArray home = "/home/someone";

} // namespace

class TestXdgDirs : public QObject {
    Q_OBJECT
private slots:
    void filesFollowTheRule_data();
    void filesFollowTheRule();
    void runtimeDirHasNoDefault_data();
    void runtimeDirHasNoDefault();
    void runtimeOrCacheNeedsAnExistingFolder();
};

// The files that live in XDG folders: the history, the settings and the autostart entry.
void TestXdgDirs::filesFollowTheRule_data() {
    QTest::addColumn<QByteArray>("value"); // of XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME
    QTest::addColumn<QString>("config");   // the folder the config files go to
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("cache");
    QTest::newRow("absolute") << QByteArray("/srv/x") << "/srv/x"
                              << "/srv/x"
                              << "/srv/x";
    QTest::newRow("unset") << QByteArray() << "/home/someone/.config"
                           << "/home/someone/.local/state"
                           << "/home/someone/.cache";
    QTest::newRow("empty") << QByteArray("") << "/home/someone/.config"
                           << "/home/someone/.local/state"
                           << "/home/someone/.cache";
    QTest::newRow("relative") << QByteArray("xdg") << "/home/someone/.config"
                              << "/home/someone/.local/state"
                              << "/home/someone/.cache";
    QTest::newRow("dot-relative") << QByteArray("./xdg") << "/home/someone/.config"
                                  << "/home/someone/.local/state"
                                  << "/home/someone/.cache";
    QTest::newRow("tilde is not expanded") << QByteArray("~/xdg") << "/home/someone/.config"
                                           << "/home/someone/.local/state"
                                           << "/home/someone/.cache";
}

void TestXdgDirs::filesFollowTheRule() {
    QFETCH(QByteArray, value);
    QFETCH(QString, config);
    QFETCH(QString, state);
    QFETCH(QString, cache);
    const ScopedVariable homeVariable("HOME", home);
    const ScopedVariable configHome("XDG_CONFIG_HOME", value);
    const ScopedVariable stateHome("XDG_STATE_HOME", value);
    const ScopedVariable cacheHome("XDG_CACHE_HOME", value);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", QByteArray());
    QCOMPARE(historyDatabasePath(), state + QStringLiteral("/Meterling/history.sqlite"));
    QCOMPARE(QtSettingsStore::defaultPath(), config + QStringLiteral("/Meterling/Meterling.conf"));
    QCOMPARE(XdgAutostart::defaultFolder(), config + QStringLiteral("/autostart"));
    // Without a runtime folder, files of the running program go to the cache folder.
    QCOMPARE(runtimeOrCacheDir(), cache);
}

void TestXdgDirs::runtimeDirHasNoDefault_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << QByteArray("/run/user/1000") << "/run/user/1000";
    QTest::newRow("unset") << QByteArray() << "";
    QTest::newRow("relative") << QByteArray("run") << "";
}

void TestXdgDirs::runtimeDirHasNoDefault() {
    QFETCH(QByteArray, value);
    QFETCH(QString, folder);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", value);
    QCOMPARE(xdgRuntimeDir(), folder);
}

// A runtime folder that does not exist is no place for files either.
void TestXdgDirs::runtimeOrCacheNeedsAnExistingFolder() {
    QTemporaryDir made;
    QVERIFY(made.isValid());
    const ScopedVariable cacheHome("XDG_CACHE_HOME", "/srv/cache");
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(made.path()));
        QCOMPARE(runtimeOrCacheDir(), made.path());
    }
    const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(made.path() + "/gone"));
    QCOMPARE(runtimeOrCacheDir(), QStringLiteral("/srv/cache"));
}

QTEST_GUILESS_MAIN(TestXdgDirs)
#include "tst_xdgdirs.moc"
