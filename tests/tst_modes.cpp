// The ways the meterling executable runs besides --print: --watch, the terminal readout when
// there is no graphical session, and one tray instance per session.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString answer = QStringLiteral(METERLING_FIXTURES "/answer.jsonl");

// A home with the stand-in tool that replies with the captured answer, its own settings and
// runtime folder; `onlyWhileClaude` as given.
struct Home {
    QTemporaryDir dir;

    explicit Home(bool onlyWhileClaude) {
        const QString bin = dir.filePath(".local/bin");
        QDir().mkpath(bin);
        QFile::link(QStringLiteral(METERLING_FAKES "/claude-replies"), bin + "/claude");
        QFile::copy(answer, bin + "/reply");
        QSettings settings(dir.filePath(".config/Meterling/Meterling.conf"), QSettings::IniFormat);
        settings.setValue("onlyWhileClaude", onlyWhileClaude);
        settings.setValue("showBudget", false);
    }

    QProcessEnvironment environment(bool display) const {
        QProcessEnvironment env;
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
        env.insert("XDG_STATE_HOME", dir.filePath(".local/state"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("TZ", "UTC");
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(name, qEnvironmentVariable(name));
        }
        return env;
    }
};

// Starts meterling with `arguments` in `home`'s environment.
void start(QProcess& process, const Home& home, const QStringList& arguments, bool display) {
    process.setProcessEnvironment(home.environment(display));
    process.start(QStringLiteral(METERLING_BINARY), arguments);
    QVERIFY(process.waitForStarted());
}

// Reads lines from `process` until `count` have come or it ends; at most 20 s.
QList<QByteArray> readLines(QProcess& process, int count) {
    QList<QByteArray> lines;
    QElapsedTimer waited;
    waited.start();
    while (lines.size() < count && waited.elapsed() < 20'000) {
        if (process.canReadLine()) {
            lines << process.readLine().trimmed();
            continue;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(200);
    }
    return lines;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
}

} // namespace

class TestModes : public QObject {
    Q_OBJECT
private slots:
    void watchFollowsTheController_data();
    void watchFollowsTheController();
    void watchEndsWhenItsReaderGoes();
    void terminalReadoutWithoutDisplay_data();
    void terminalReadoutWithoutDisplay();
    void oneTrayInstancePerSession();
};

void TestModes::watchFollowsTheController_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onlyWhileClaude");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("plain") << QStringList{"--watch"} << false
                           << QList<QByteArray>{"S - · W - · F -", "S 42% · W 40% · F 3%"};
    QTest::newRow("waybar") << QStringList{"--watch", "--format", "waybar"} << false
                            << QList<QByteArray>{"updating", "ok"};
    QTest::newRow("waybar paused")
        << QStringList{"--watch", "--format=waybar"} << true << QList<QByteArray>{"paused"};
}

void TestModes::watchFollowsTheController() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, onlyWhileClaude);
    QFETCH(QList<QByteArray>, expected);
    Home home(onlyWhileClaude);
    QProcess watch;
    start(watch, home, arguments, false);
    const QList<QByteArray> lines = readLines(watch, int(expected.size()));
    QCOMPARE(lines.size(), expected.size());
    const bool waybar = arguments.join(' ').contains("waybar");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!waybar) {
            QCOMPARE(lines[i], expected[i]);
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(object.value("class").toString().toUtf8(), expected[i]);
        QVERIFY(object.value("tooltip").toString().split('\n').size() == 5);
    }
    // Nothing changes after that, so nothing more is printed.
    QVERIFY(!watch.waitForReadyRead(1'500));
    stop(watch);
    QCOMPARE(watch.readAllStandardError(), QByteArray());
}

// Paused, --watch has nothing more to write after its first line; it must still notice that the
// bar reading it has gone instead of lingering.
void TestModes::watchEndsWhenItsReaderGoes() {
    Home home(true);
    QProcess pipeline;
    pipeline.setProcessEnvironment(home.environment(false));
    pipeline.start(QStringLiteral("bash"),
                   {"-c", "\"$0\" --watch | head -n 1", QStringLiteral(METERLING_BINARY)});
    QVERIFY(pipeline.waitForStarted());
    // bash returns once both sides of the pipe have ended.
    QVERIFY(pipeline.waitForFinished(60'000));
    QCOMPARE(pipeline.readAllStandardOutput().trimmed(), QByteArray("S - · W - · F -"));
}

void TestModes::terminalReadoutWithoutDisplay_data() {
    QTest::addColumn<QString>("platform");
    QTest::newRow("no display variables") << QString();
    // A desktop's Qt setting carried into an SSH session names a platform but has no display.
    QTest::newRow("xcb without a display") << QStringLiteral("xcb");
}

void TestModes::terminalReadoutWithoutDisplay() {
    QFETCH(QString, platform);
    Home home(true);
    QProcess meterling;
    QProcessEnvironment env = home.environment(false);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    meterling.setProcessEnvironment(env);
    meterling.start(QStringLiteral(METERLING_BINARY), {});
    QVERIFY(meterling.waitForStarted());
    const QList<QByteArray> lines = readLines(meterling, 1);
    QCOMPARE(lines, QList<QByteArray>{"S - · W - · F -  |  Paused · Claude isn't open"});
    stop(meterling);
    QVERIFY(meterling.readAllStandardError().startsWith("meterling: no graphical session"));
}

void TestModes::oneTrayInstancePerSession() {
    Home home(true);
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start(first, home, {}, true);
    // The first instance holds the lock once its log's start line could have been written;
    // wait for the lock file rather than for a fixed time.
    const QString lock = home.dir.filePath("org.meterling.Meterling.lock");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 20'000);

    QProcess second;
    start(second, home, {}, true);
    QVERIFY(second.waitForFinished(20'000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));

    // The readouts for terminals are not limited.
    QProcess print;
    start(print, home, {"--print"}, true);
    QVERIFY(print.waitForFinished(20'000));
    QCOMPARE(print.readAllStandardOutput().trimmed(), QByteArray("S 42% · W 40% · F 3%"));

    QCOMPARE(first.state(), QProcess::Running);
    stop(first);
}

QTEST_GUILESS_MAIN(TestModes)
#include "tst_modes.moc"
