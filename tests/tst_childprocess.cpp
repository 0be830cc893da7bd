#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/UniqueFd.h"
#include "probes/Processes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meterling;
using namespace meterling::test;
using namespace std::chrono_literals;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Everything the child writes to its standard output, up to its end.
QByteArray readToEnd(int fd) {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 30'000) <= 0)
            return bytes + "<timed out>";
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return bytes;
        if (got > 0)
            bytes.append(buffer, got);
    }
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
QByteArray statusField(pid_t pid, const QByteArray& name) {
    const QByteArray status = readProcFile("/proc/" + QByteArray::number(pid) + "/status");
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return "<missing>";
}

// Whether the signal set of a /proc/<pid>/status line ("SigIgn", "SigBlk": hexadecimal) holds
// `number`.
bool hasSignal(const QByteArray& set, int number) {
    bool ok = false;
    const qulonglong bits = set.toULongLong(&ok, 16);
    return !ok || (bits >> (number - 1) & 1) != 0;
}

// Restores a signal's disposition when it goes out of scope.
class SignalDisposition {
public:
    SignalDisposition(int number, sighandler_t handler)
        : number_(number), previous_(std::signal(number, handler)) {}
    ~SignalDisposition() { std::signal(number_, previous_); }
    SignalDisposition(const SignalDisposition&) = delete;
    SignalDisposition& operator=(const SignalDisposition&) = delete;

private:
    int number_;
    sighandler_t previous_;
};

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsAsAsked();
    void spawnFailures_data();
    void spawnFailures();
    void exitValues_data();
    void exitValues();
    void pollExitSeesTheEnd();
    void terminate_data();
    void terminate();
    void notReapedWhileItsGroupLives();
    void writeToAGoneChild();
    void childTheSystemReaped();
    void whenAllReapedWaitsForEvery();
    void endAllEndsAndReapsEvery();
    void destroyedSetKillsAndReaps();

private:
    // bash running `script` in the test's folder, with PATH as its whole environment.
    SpawnRequest bash(const QByteArray& script) const;
    // Waits until the child's script has created `name` in the test's folder.
    bool waitForFile(const QString& name) const;

    std::unique_ptr<QTemporaryDir> tmp_;
    QStringList fdsBefore_;
};

void TestChildProcess::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QCOMPARE(childProcesses(), QStringList());
    fdsBefore_ = openDescriptors();
}

// Every case leaves no child and no descriptor behind.
void TestChildProcess::cleanup() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore_);
}

SpawnRequest TestChildProcess::bash(const QByteArray& script) const {
    return {"/bin/bash",
            {"bash", "-c", script, "child"},
            {"PATH=/usr/bin:/bin"},
            QFile::encodeName(tmp_->path())};
}

bool TestChildProcess::waitForFile(const QString& name) const {
    for (int i = 0; i < 3000; ++i) {
        if (QFile::exists(tmp_->filePath(name)))
            return true;
        QTest::qWait(10);
    }
    return false;
}

// The arguments, environment, folder, streams, descriptors, process group and signal state the
// child gets, whatever this process has.
void TestChildProcess::startsAsAsked() {
    SpawnRequest request =
        bash("echo noise >&2; : >ready; IFS= read -r line; printf 'got %s\\n' \"$line\"; exit 7");
    request.arguments << "one two"
                      << "";
    request.environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
    qputenv("METERLING_TEST_SECRET", "must not reach the child");
    const UniqueFd leaky(::open("/dev/null", O_RDONLY)); // deliberately without close-on-exec
    QVERIFY(leaky.get() > 2);
    // An ignored SIGPIPE and a blocked SIGUSR1 here must not reach the child.
    SignalDisposition ignorePipe(SIGPIPE, SIG_IGN);
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previous);

    ChildProcessSet set;
    QString error;
    SpawnedProcess* child = set.spawn(request, &error);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    qunsetenv("METERLING_TEST_SECRET");
    QVERIFY2(child != nullptr, qPrintable(error));
    QCOMPARE(set.size(), 1);
    QCOMPARE(child->state(), SpawnedProcess::State::running);
    QVERIFY(waitForFile(QStringLiteral("ready")));

    // Looked at while the child waits for its input.
    const QByteArray proc = "/proc/" + QByteArray::number(child->pid());
    QCOMPARE(readProcFile(proc + "/cmdline"), request.arguments.join('\0') + '\0');
    QCOMPARE(readProcFile(proc + "/environ"), QByteArray("PATH=/usr/bin:/bin\0ONLY=this\0", 29));
    QCOMPARE(QFile::symLinkTarget(QFile::decodeName(proc + "/cwd")),
             QDir(tmp_->path()).canonicalPath());
    const std::optional<ProcStat> stat = readProcStat(child->pid());
    QVERIFY(stat);
    QCOMPARE(stat->pgrp, child->pid());
    QVERIFY(!hasSignal(statusField(child->pid(), "SigIgn"), SIGPIPE));
    QVERIFY(!hasSignal(statusField(child->pid(), "SigBlk"), SIGUSR1));
    // Only the three standard streams, standard error on the null device.
    QStringList fds;
    const QDir fdDir(QFile::decodeName(proc + "/fd"));
    for (const QString& fd : fdDir.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        char target[256] = {};
        const QByteArray link = QFile::encodeName(fdDir.filePath(fd));
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        fds << fd + u' ' + QString::fromLocal8Bit(target, std::max<ssize_t>(n, 0));
    }
    QCOMPARE(fds.size(), 3);
    QVERIFY2(fds[0].startsWith(u"0 pipe:"), qPrintable(fds[0]));
    QVERIFY2(fds[1].startsWith(u"1 pipe:"), qPrintable(fds[1]));
    QCOMPARE(fds[2], QStringLiteral("2 /dev/null"));

    QVERIFY(child->writeInput("hello\n"));
    QCOMPARE(readToEnd(child->outputFd()), QByteArray("got hello\n"));
    QSignalSpy exited(child, &SpawnedProcess::exited);
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30'000);
    QCOMPARE(child->exitValue(), 7);
    child->closeInput();
    child->closeOutput();
    QCOMPARE(child->outputFd(), -1);
    child->terminate(60s);
}

void TestChildProcess::spawnFailures_data() {
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("folder"); // empty: the test's folder
    QTest::addColumn<QString>("error");
    QTest::newRow("no such program") << QByteArray("/nonexistent/tool") << QByteArray()
                                     << "posix_spawn: No such file or directory";
    QTest::newRow("no such folder") << QByteArray("/bin/true") << QByteArray("/nonexistent")
                                    << "posix_spawn: No such file or directory";
    QTest::newRow("not executable")
        << QByteArray("<tmp>/tool") << QByteArray() << "posix_spawn: Permission denied";
}

// A child that cannot be started leaves nothing running or open behind.
void TestChildProcess::spawnFailures() {
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, folder);
    QFETCH(QString, error);
    SpawnRequest request = bash("exit 0");
    if (program.startsWith("<tmp>")) {
        program.replace("<tmp>", QFile::encodeName(tmp_->path()));
        QFile tool(QFile::decodeName(program));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n");
    }
    request.program = program;
    if (!folder.isEmpty())
        request.workingDirectory = folder;
    ChildProcessSet set;
    QString why;
    QCOMPARE(set.spawn(request, &why), nullptr);
    QCOMPARE(why, error);
    QCOMPARE(set.size(), 0);
}

void TestChildProcess::exitValues_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("value");
    QTest::newRow("success") << QByteArray("exit 0") << 0;
    QTest::newRow("exit code") << QByteArray("exit 5") << 5;
    QTest::newRow("ended by a signal") << QByteArray("kill -USR1 $$") << SIGUSR1;
}

// An ended child is kept unreaped, its id still ours, until it is asked to end; then, with its
// group empty, it is reaped at once.
void TestChildProcess::exitValues() {
    QFETCH(QByteArray, script);
    QFETCH(int, value);
    ChildProcessSet set;
    QPointer<SpawnedProcess> child = set.spawn(bash(script));
    QVERIFY(child);
    const pid_t pid = child->pid();
    QSignalSpy exited(child, &SpawnedProcess::exited);
    QSignalSpy reaped(child, &SpawnedProcess::reaped);
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30'000);
    QCOMPARE(child->state(), SpawnedProcess::State::exited);
    QVERIFY(child->hasExited());
    QCOMPARE(child->exitValue(), value);
    QCOMPARE(childProcesses(), QStringList{QString::number(pid) + QStringLiteral(" Z")});
    QCOMPARE(set.size(), 1);

    child->terminate(60s);
    QCOMPARE(reaped.size(), 1);
    QCOMPARE(set.size(), 0);
    QCOMPARE(childProcesses(), QStringList());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(child.isNull()); // the set deleted it
    QCOMPARE(exited.size(), 1);
}

void TestChildProcess::pollExitSeesTheEnd() {
    ChildProcessSet set;
    SpawnedProcess* child = set.spawn(bash("exit 3"));
    QVERIFY(child);
    QSignalSpy exited(child, &SpawnedProcess::exited);
    siginfo_t info{};
    QCOMPARE(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
    child->pollExit(); // before the event loop has seen the pidfd
    QCOMPARE(exited.size(), 1);
    QCOMPARE(child->exitValue(), 3);
    child->terminate(60s);
    QCOMPARE(child->state(), SpawnedProcess::State::reaped);
}

void TestChildProcess::terminate_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<int>("value");
    QTest::newRow("ends on the request")
        << QByteArray(": >ready; exec sleep 60") << 60'000 << SIGTERM;
    QTest::newRow("ignores the request: killed after the grace")
        << QByteArray("trap '' TERM; : >ready; sleep 60") << 200 << SIGKILL;
}

void TestChildProcess::terminate() {
    QFETCH(QByteArray, script);
    QFETCH(int, graceMs);
    QFETCH(int, value);
    ChildProcessSet set;
    QPointer<SpawnedProcess> child = set.spawn(bash(script));
    QVERIFY(child);
    QVERIFY(waitForFile(QStringLiteral("ready")));
    QSignalSpy exited(child, &SpawnedProcess::exited);
    std::optional<int> exitValue;
    connect(child, &SpawnedProcess::reaped, this, [&] { exitValue = child->exitValue(); });
    child->terminate(std::chrono::milliseconds(graceMs));
    QCOMPARE(child->state(), SpawnedProcess::State::terminating);
    QTRY_VERIFY_WITH_TIMEOUT(exitValue.has_value(), 30'000);
    QCOMPARE(exited.size(), 1);
    QCOMPARE(exitValue, value);
    QCOMPARE(set.size(), 0);
}

// A helper in the child's group that ignores the request keeps the ended child unreaped, so that
// the group's id cannot be handed to anyone else while the helper may still be signalled.
void TestChildProcess::notReapedWhileItsGroupLives() {
    const QByteArray script = R"(
(trap '' TERM; echo "$BASHPID" >helper.part; mv helper.part helper; exec sleep 60) &
wait
)";
    ChildProcessSet set;
    QPointer<SpawnedProcess> child = set.spawn(bash(script));
    QVERIFY(child);
    QVERIFY(waitForFile(QStringLiteral("helper")));
    const pid_t helper = readFile(tmp_->filePath(QStringLiteral("helper"))).trimmed().toInt();
    QVERIFY(helper > 0);
    QSignalSpy exited(child, &SpawnedProcess::exited);
    QSignalSpy reaped(child, &SpawnedProcess::reaped);
    child->terminate(std::chrono::hours(1));
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30'000);
    QTest::qWait(200); // several rounds of looking at the group
    QCOMPARE(reaped.size(), 0);
    QVERIFY(child);
    QCOMPARE(child->state(), SpawnedProcess::State::draining);
    QCOMPARE(child->exitValue(), SIGTERM);
    QCOMPARE(childProcesses(), QStringList{QString::number(child->pid()) + QStringLiteral(" Z")});
    QVERIFY(!processGone(helper));

    QCOMPARE(::kill(helper, SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(reaped.size(), 1, 30'000);
    QCOMPARE(set.size(), 0);
}

// Writing to a child that has gone fails, and does not end this program with SIGPIPE.
void TestChildProcess::writeToAGoneChild() {
    SignalDisposition defaultPipe(SIGPIPE, SIG_DFL);
    ChildProcessSet set;
    SpawnedProcess* child = set.spawn(bash("exit 0"));
    QVERIFY(child);
    QSignalSpy exited(child, &SpawnedProcess::exited);
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30'000);
    QVERIFY(!child->writeInput("too late\n"));
    sigset_t pending;
    sigpending(&pending);
    QVERIFY(!sigismember(&pending, SIGPIPE));
    child->closeInput();
    QVERIFY(!child->writeInput("closed\n"));
    child->terminate(60s);
}

// With SIGCHLD ignored the system reaps the child itself; its id is no longer ours, so nothing
// is sent to it and it counts as reaped once asked to end.
void TestChildProcess::childTheSystemReaped() {
    SignalDisposition ignoreChildren(SIGCHLD, SIG_IGN);
    ChildProcessSet set;
    SpawnedProcess* child = set.spawn(bash("exit 3"));
    QVERIFY(child);
    QSignalSpy exited(child, &SpawnedProcess::exited);
    QSignalSpy reaped(child, &SpawnedProcess::reaped);
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30'000);
    QCOMPARE(child->state(), SpawnedProcess::State::reapedBySystem);
    QCOMPARE(child->exitValue(), std::nullopt);
    QCOMPARE(reaped.size(), 0);
    QCOMPARE(set.size(), 1);
    child->terminate(60s);
    QCOMPARE(reaped.size(), 1);
    QCOMPARE(set.size(), 0);
}

void TestChildProcess::whenAllReapedWaitsForEvery() {
    ChildProcessSet set;
    int calls = 0;
    set.whenAllReaped([&] { ++calls; });
    QCOMPARE(calls, 0); // never from within the call
    QTRY_COMPARE(calls, 1);

    SpawnedProcess* first = set.spawn(bash("exit 0"));
    SpawnedProcess* second = set.spawn(bash("exit 0"));
    QVERIFY(first && second);
    QSignalSpy firstExited(first, &SpawnedProcess::exited);
    QSignalSpy secondExited(second, &SpawnedProcess::exited);
    set.whenAllReaped([&] { ++calls; });
    QTRY_VERIFY_WITH_TIMEOUT(firstExited.size() == 1 && secondExited.size() == 1, 30'000);
    first->terminate(60s);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
    second->terminate(60s);
    QCOMPARE(calls, 1);
    QTRY_COMPARE(calls, 2);
}

void TestChildProcess::endAllEndsAndReapsEvery() {
    ChildProcessSet set;
    SpawnedProcess* willing = set.spawn(bash(": >ready1; exec sleep 60"));
    SpawnedProcess* stubborn = set.spawn(bash("trap '' TERM; : >ready2; sleep 60"));
    QVERIFY(willing && stubborn);
    QVERIFY(waitForFile(QStringLiteral("ready1")) && waitForFile(QStringLiteral("ready2")));
    QSignalSpy willingReaped(willing, &SpawnedProcess::reaped);
    QSignalSpy stubbornReaped(stubborn, &SpawnedProcess::reaped);
    set.endAll(200ms);
    QCOMPARE(set.size(), 0);
    QCOMPARE(willingReaped.size(), 1);
    QCOMPARE(stubbornReaped.size(), 1);
    QCOMPARE(childProcesses(), QStringList());
}

// A set that goes kills what its children left running and reaps them before it is gone, and
// its pending callbacks never run.
void TestChildProcess::destroyedSetKillsAndReaps() {
    const QByteArray script = R"(
trap '' TERM
(echo "$BASHPID" >helper.part; mv helper.part helper; exec sleep 600) &
sleep 10
)";
    auto set = std::make_unique<ChildProcessSet>();
    SpawnedProcess* child = set->spawn(bash(script));
    QVERIFY(child);
    QVERIFY(waitForFile(QStringLiteral("helper")));
    const pid_t helper = readFile(tmp_->filePath(QStringLiteral("helper"))).trimmed().toInt();
    QVERIFY(helper > 0);
    // A set that failed to kill it must not leave it running after the test.
    const auto stray = qScopeGuard([helper] {
        if (!processGone(helper))
            ::kill(helper, SIGKILL);
    });
    bool called = false;
    set->whenAllReaped([&] { called = true; });
    set.reset();
    QCOMPARE(childProcesses(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 30'000);
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
