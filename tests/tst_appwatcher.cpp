/*
 * Tests two sides of process watching: pure matching of process facts to an application
 * identifier, and a live ProcAppWatcher following real processes. The table tests feed hand-made
 * process descriptions and cgroup text straight to the matching functions. The live tests start
 * copies of small programs from a temporary directory, prepared once before the tests run, and
 * compare the watcher's counts and notifications with what was started and killed. They poll with
 * a running event loop, because notifications arrive some time after a process starts or ends.
 */
#include "claude/ClaudeProcesses.h"
#include "claude/ClaudeTool.h"
#include "platform/linux/ProcAppWatcher.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace meterling;

namespace {

// A fixed path given to the matcher as the watcher's own executable in the table tests. Nothing is
// run from it; rows only compare it with a parent path.
const QString self = QStringLiteral("/usr/bin/meterling");
const QString claudeId = QLatin1String(claudeDesktopIdentifier);
// Shared by the table rows and the real processes, so both describe the same fetch command line.
// The print flag alone does not make a fetch: the row with "-p hello" still expects a match.
const QStringList fetchArgs = {"-p",          "--input-format", "stream-json", "--output-format",
                               "stream-json", "--verbose"};

// Counts notifications for one test. The handler captures a pointer to this object, so the
// recorder must stay alive and in place while notifications can arrive.
struct Recorder {
    int launches = 0;
    int terminations = 0;
    QStringList ids;
    std::function<void(const AppNotification&)> handler() {
        // Any notification other than didLaunch is counted as a termination. A missing identifier
        // is stored as "(none)", so it shows up in comparisons instead of being lost.
        return [this](const AppNotification& n) {
            (n.name == AppNotification::Name::didLaunch ? launches : terminations) += 1;
            ids.append(n.bundleIdentifier.value_or(QStringLiteral("(none)")));
        };
    }
};

// QProcess reports process ids as qint64 while the watcher lists pid_t, hence the cast before
// searching.
bool contains(const std::vector<pid_t>& pids, qint64 pid) {
    return std::find(pids.cbegin(), pids.cend(), static_cast<pid_t>(pid)) != pids.cend();
}

} // namespace

class TestAppWatcher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void matches_data();
    void matches();
    void flatpakScope_data();
    void flatpakScope();
    void followsEachInstance();
    void instanceRunningBeforeObserveOnlyTerminates();
    void claudeProcesses_data();
    void claudeProcesses();
    void ownFetchChildGivesNoEvent();

private:
    QProcess* startChild(const QString& program, const QStringList& args);
    qint64 startDetached(const QString& program, const QStringList& args);

    // Holds both test programs and serves as working directory for detached processes. It is
    // removed with the test object.
    QTemporaryDir dir_;
    QString sleeper_; // a copy of /bin/sleep under a name nothing else on the machine has
    QString claude_;  // a script named "claude" that ignores its arguments and runs until killed
    std::vector<qint64> detached_;
};

void TestAppWatcher::initTestCase() {
    QVERIFY(dir_.isValid());
    // The process id makes the name unique to this run: process 4321 gets "mtw4321". This name is
    // also the identifier being watched, so the live tests can expect exact counts.
    sleeper_ = dir_.filePath(QStringLiteral("mtw%1").arg(::getpid()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), sleeper_));
    QVERIFY(QFile::setPermissions(sleeper_, QFile::ReadOwner | QFile::ExeOwner));
    claude_ = dir_.filePath(QStringLiteral("claude"));
    QFile script(claude_);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The loop keeps the shell itself alive instead of letting it be replaced by sleep. Linux
    // names a script's process after the script file, so its comm reads "claude" although its
    // executable is the shell.
    script.write("#!/bin/sh\nwhile :; do sleep 1; done\n");
    // Flushes the text and releases the file; Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    // Set last, because this mode has no write permission and an ordinary user could not open the
    // script for writing afterwards.
    QVERIFY(QFile::setPermissions(claude_, QFile::ReadOwner | QFile::ExeOwner));
}

void TestAppWatcher::cleanupTestCase() {
    // Detached processes are not our children; end any that a failed check left running.
    for (const qint64 pid : detached_)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Each row must supply its values in the order of these columns, and matches() fetches them by the
// same names.
void TestAppWatcher::matches_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("comm");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("parentExe");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("desktopId");
    QTest::addColumn<QString>("flatpakId");
    QTest::addColumn<bool>("expected");

    const QString bash = QStringLiteral("/usr/bin/bash");
    const QString native = QStringLiteral("/home/u/.local/share/claude/versions/2.1.3");
    QTest::newRow("session, native binary")
        << claudeId << "claude" << native << bash << QStringList{"claude"} << ""
        << "" << true;
    QTest::newRow("session, npm binary run directly")
        << claudeId << "claude.exe"
        << "/usr/lib/node_modules/claude.exe" << bash << QStringList{"claude.exe"} << ""
        << "" << true;
    // The executable is plain node, so the match has to come from the package path in the
    // arguments. The row "other node program" shows that a script merely called claude.js is not
    // enough.
    QTest::newRow("session, node cli")
        << claudeId << "node"
        << "/usr/bin/node" << bash
        << QStringList{"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"} << ""
        << "" << true;
    QTest::newRow("session in print mode")
        << claudeId << "claude" << native << bash << QStringList{"claude", "-p", "hello"} << ""
        << "" << true;
    QTest::newRow("other node program")
        << claudeId << "node"
        << "/usr/bin/node" << bash << QStringList{"node", "/srv/claude.js"} << ""
        << "" << false;
    // This row has both grounds for exclusion, our executable as parent and the fetch arguments.
    // The next two rows separate them: first only the parent, then only the arguments.
    QTest::newRow("our own fetch")
        << claudeId << "claude" << native << self << (QStringList{"claude"} + fetchArgs) << ""
        << "" << false;
    QTest::newRow("our child, any arguments")
        << claudeId << "claude" << native << self << QStringList{"claude"} << ""
        << "" << false;
    QTest::newRow("another Meterling's fetch")
        << claudeId << "claude" << native << "/opt/other/meterling"
        << (QStringList{"claude"} + fetchArgs) << ""
        << "" << false;
    QTest::newRow("desktop app by name")
        << claudeId << "claude-desktop"
        << "/usr/bin/claude-desktop" << bash << QStringList{"claude-desktop"} << ""
        << "" << true;
    QTest::newRow("desktop app on a shared electron")
        << claudeId << "electron"
        << "/usr/lib/electron/electron" << bash
        << QStringList{"electron", "/usr/lib/claude-desktop/app.asar"} << ""
        << "" << true;
    // Name and path would fit the desktop app; the --type argument marks a helper process, which
    // must not count as another instance.
    QTest::newRow("desktop app helper")
        << claudeId << "claude-desktop"
        << "/usr/lib/claude-desktop/claude-desktop" << bash
        << QStringList{"/usr/lib/claude-desktop/claude-desktop", "--type=renderer"} << ""
        << "" << false;
    QTest::newRow("unrelated") << claudeId << "bash" << bash << bash << QStringList{"bash"} << ""
                               << "" << false;
    QTest::newRow("name: exe") << "firefox-esr"
                               << "firefox-esr"
                               << "/usr/lib/firefox-esr/firefox-esr" << bash
                               << QStringList{"firefox-esr"} << ""
                               << "" << true;
    // The executable is the Python interpreter, so only comm can supply the name here.
    QTest::newRow("name: comm of a script")
        << "gimp"
        << "gimp"
        << "/usr/bin/python3.11" << bash << QStringList{"python3", "gimp"} << ""
        << "" << true;
    QTest::newRow("name: claude rules do not apply")
        << "gimp"
        << "claude" << native << bash << QStringList{"claude"} << ""
        << "" << false;
    // Linux cuts comm to 15 characters, so the 20-character identifier appears as
    // "org.gnome.Calcu". A prefix like that must not be accepted, since different names can share
    // it.
    QTest::newRow("long id: cut comm is no match")
        << "org.gnome.Calculator"
        << "org.gnome.Calcu"
        << "/usr/bin/gnome-calculator" << bash << QStringList{"gnome-calculator"} << ""
        << "" << false;
    QTest::newRow("desktop id") << "org.gnome.Calculator"
                                << "gnome-calculato"
                                << "/usr/bin/gnome-calculator" << bash
                                << QStringList{"gnome-calculator"} << "org.gnome.Calculator"
                                << "" << true;
    // Neither comm nor executable equals the identifier; the match rests on flatpakId alone.
    QTest::newRow("flatpak id") << "org.gnome.Calculator"
                                << "gnome-calculato"
                                << "/app/bin/gnome-calculator"
                                << "/usr/bin/bwrap" << QStringList{"gnome-calculator"} << ""
                                << "org.gnome.Calculator" << true;
    // An empty identifier equals the empty comm, executable and ids of this process, yet must
    // match nothing.
    QTest::newRow("empty id") << ""
                              << ""
                              << "" << bash << QStringList{} << ""
                              << "" << false;
}

void TestAppWatcher::matches() {
    QFETCH(QString, id);
    ProcessInfo p;
    QFETCH(QString, comm);
    QFETCH(QString, exe);
    QFETCH(QString, parentExe);
    QFETCH(QStringList, args);
    QFETCH(QString, desktopId);
    QFETCH(QString, flatpakId);
    QFETCH(bool, expected);
    p.comm = comm;
    p.exe = exe;
    p.parentExe = parentExe;
    p.args = args;
    p.desktopId = desktopId;
    p.flatpakId = flatpakId;
    // The Claude description is passed for every row, including those with other identifiers,
    // which shows that its rules apply only when the Claude identifier is asked for.
    QCOMPARE(matchesApplication(id, p, self, claudeApplication()), expected);
}

void TestAppWatcher::flatpakScope_data() {
    QTest::addColumn<QString>("cgroup");
    QTest::addColumn<QString>("expected");
    // The identifier lies between "app-flatpak-" and the trailing number:
    // "app-flatpak-org.gnome.Calculator-41234.scope" gives "org.gnome.Calculator". The text ends
    // in a newline, which must not disturb the result.
    QTest::newRow("flatpak") << "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                "app-flatpak-org.gnome.Calculator-41234.scope\n"
                             << "org.gnome.Calculator";
    // Shares the "app-" start with the Flatpak scope but lacks the "flatpak" part, so the result
    // is empty.
    QTest::newRow("desktop launcher scope")
        << "0::/user.slice/user@1000.service/app.slice/app-gnome-firefox-3321.scope\n"
        << "";
    QTest::newRow("session") << "0::/user.slice/user-1000.slice/session-2.scope\n"
                             << "";
}

void TestAppWatcher::flatpakScope() {
    QFETCH(QString, cgroup);
    QFETCH(QString, expected);
    QCOMPARE(flatpakIdFromCgroup(cgroup), expected);
}

// Waits for the start, so the returned process has a valid id. A failure ends the whole run
// through qFatal, because QVERIFY returns without a value and cannot be used in a function that
// returns one.
QProcess* TestAppWatcher::startChild(const QString& program, const QStringList& args) {
    auto* process = new QProcess(this);
    process->start(program, args);
    if (!process->waitForStarted())
        qFatal("cannot start %s", qPrintable(program));
    return process;
}

qint64 TestAppWatcher::startDetached(const QString& program, const QStringList& args) {
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, dir_.path(), &pid))
        qFatal("cannot start %s", qPrintable(program));
    // Recorded before any check can fail, so cleanupTestCase() can still end the process.
    detached_.push_back(pid);
    return pid;
}

// Two instances of a watched name, each followed from its launch to its exit.
void TestAppWatcher::followsEachInstance() {
    const QString id = QFileInfo(sleeper_).fileName();
    ProcAppWatcher watcher(50);
    Recorder events;
    watcher.observe(id, events.handler());
    // A zero baseline ensures that the counts below come only from the two children started here.
    QCOMPARE(watcher.runningCount(id), 0);

    // Sleeps for 300 seconds, far longer than the four waits of at most 10 seconds each, so an
    // exit comes from kill() and not from the sleep running out.
    QProcess* first = startChild(sleeper_, {"300"});
    QTRY_COMPARE_WITH_TIMEOUT(events.launches, 1, 10000);
    QCOMPARE(watcher.runningCount(id), 1);
    QProcess* second = startChild(sleeper_, {"300"});
    QTRY_COMPARE_WITH_TIMEOUT(events.launches, 2, 10000);
    QCOMPARE(watcher.runningCount(id), 2);
    QVERIFY(contains(watcher.runningInstances(id), second->processId()));

    first->kill();
    QTRY_COMPARE_WITH_TIMEOUT(events.terminations, 1, 10000);
    QCOMPARE(watcher.runningCount(id), 1);
    second->kill();
    QTRY_COMPARE_WITH_TIMEOUT(events.terminations, 2, 10000);
    QCOMPARE(events.launches, 2);
    // Two launches and two terminations make four notifications, each carrying the watched
    // identifier.
    QCOMPARE(events.ids, QStringList(4, id));
    QCOMPARE(watcher.runningCount(id), 0);
    first->waitForFinished();
    second->waitForFinished();
}

// Like the desktop: what already runs when observing starts is not announced, but its exit is.
void TestAppWatcher::instanceRunningBeforeObserveOnlyTerminates() {
    const QString id = QFileInfo(sleeper_).fileName();
    // Must be running before observe() is called; startChild() returns only after the start
    // succeeded.
    QProcess* running = startChild(sleeper_, {"300"});
    ProcAppWatcher watcher(50);
    Recorder events;
    watcher.observe(id, events.handler());
    QCOMPARE(events.launches, 0);
    QCOMPARE(watcher.runningCount(id), 1);
    running->kill();
    QTRY_COMPARE_WITH_TIMEOUT(events.terminations, 1, 10000);
    // Checked again after the event loop has run and the exit was reported, so a late launch
    // notification would be caught too.
    QCOMPARE(events.launches, 0);
    running->waitForFinished();
}

// Real `claude` processes. A direct child of this test stands in for one started by Meterling:
// its parent runs the same executable as the watcher's own process. A detached process (its
// parent is init) stands in for a session the user started.
void TestAppWatcher::claudeProcesses_data() {
    QTest::addColumn<bool>("detached");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("counted");
    // The two counted rows are detached and lack the fetch arguments. The other three are excluded
    // by parent, by arguments or by both.
    QTest::newRow("session") << true << QStringList{} << true;
    QTest::newRow("session with arguments") << true << QStringList{"--resume"} << true;
    QTest::newRow("our fetch") << false << fetchArgs << false;
    QTest::newRow("our child, other arguments") << false << QStringList{} << false;
    QTest::newRow("another Meterling's fetch") << true << fetchArgs << false;
}

void TestAppWatcher::claudeProcesses() {
    QFETCH(bool, detached);
    QFETCH(QStringList, args);
    QFETCH(bool, counted);
    QProcess* child = nullptr;
    // The assignment inside the conditional keeps the QProcess for the wait at the end; for a
    // detached process the pointer stays null.
    const qint64 pid =
        detached ? startDetached(claude_, args) : (child = startChild(claude_, args))->processId();
    // First make sure the process is there and looks like Claude Code.
    QTRY_COMPARE_WITH_TIMEOUT(readProcess(static_cast<pid_t>(pid)).value_or(ProcessInfo{}).comm,
                              QStringLiteral("claude"), 10000);
    // Queried without observe() and without running the event loop, so runningInstances() has to
    // find the processes on its own.
    ProcAppWatcher watcher(5000, claudeApplication());
    // Looks for this one pid instead of comparing a count, since the machine may be running other
    // Claude processes.
    QCOMPARE(contains(watcher.runningInstances(claudeId), pid), counted);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Only a direct child can be waited for here; a detached process has no QProcess object.
    if (child != nullptr)
        child->waitForFinished();
}

// The same through notifications: a fetch child of ours starts first, then a session; only the
// session is announced.
void TestAppWatcher::ownFetchChildGivesNoEvent() {
    // Observing begins before either process starts, so neither can be passed over as already
    // running.
    ProcAppWatcher watcher(50, claudeApplication());
    Recorder events;
    watcher.observe(claudeId, events.handler());
    QProcess* fetch = startChild(claude_, fetchArgs);
    const qint64 session = startDetached(claude_, {});
    QTRY_COMPARE_WITH_TIMEOUT(events.launches, 1, 10000);
    ::kill(static_cast<pid_t>(session), SIGKILL);
    // The fetch is still running at this point, so this termination belongs to the session.
    QTRY_COMPARE_WITH_TIMEOUT(events.terminations, 1, 10000);
    // The fetch started before the session, so the scan that saw the session saw it too.
    QCOMPARE(events.launches, 1);
    QCOMPARE(events.ids.first(), claudeId);
    fetch->kill();
    fetch->waitForFinished();
}

// Provides an application object without a display, which is enough for the event loop that the
// waits and QProcess depend on.
QTEST_GUILESS_MAIN(TestAppWatcher)
#include "tst_appwatcher.moc"
