#include "platform/linux/ChildProcessSet.h"

#include "platform/linux/LineReader.h"
#include "platform/linux/Procfs.h"
#include "platform/linux/WriteAll.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace meterling {

namespace {

// Moves a descriptor to 3 or above, so that the child's dup2 onto 0, 1 and 2 cannot clobber it;
// matters when this program was started with one of its standard streams closed.
UniqueFd aboveStandardStreams(UniqueFd fd) {
    if (!fd.valid() || fd.get() > 2)
        return fd;
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = aboveStandardStreams(UniqueFd(fds[0]));
    writeEnd = aboveStandardStreams(UniqueFd(fds[1]));
    return readEnd.valid() && writeEnd.valid();
}

std::vector<char*> pointers(QByteArrayList& list) {
    std::vector<char*> out;
    out.reserve(static_cast<std::size_t>(list.size()) + 1);
    for (QByteArray& item : list)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

QString failure(const char* call, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(::strerror(error)));
}

// posix_spawn's file actions and attributes, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrReady_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsReady_)
            posix_spawn_file_actions_destroy(&actions_);
        if (attrReady_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Fills in the child's streams, folder, descriptors, signals and group; the first call that
    // fails is named in `error`.
    bool prepare(int input, int output, const QByteArray& folder, QString& error) {
        if (!actionsReady_ || !attrReady_) {
            error = QStringLiteral("posix_spawn set-up failed");
            return false;
        }
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        const struct {
            const char* call;
            int result;
        } steps[] = {
            {"adddup2 stdin", posix_spawn_file_actions_adddup2(&actions_, input, 0)},
            {"adddup2 stdout", posix_spawn_file_actions_adddup2(&actions_, output, 1)},
            {"addopen stderr",
             posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)},
            {"addchdir", posix_spawn_file_actions_addchdir_np(&actions_, folder.constData())},
            // Nothing beyond the three standard streams reaches the child, also descriptors
            // that other code opened without close-on-exec.
            {"addclosefrom", posix_spawn_file_actions_addclosefrom_np(&actions_, 3)},
            {"setsigmask", posix_spawnattr_setsigmask(&attr_, &none)},
            // An ignored SIGPIPE or SIGTERM would otherwise be inherited across exec.
            {"setsigdefault", posix_spawnattr_setsigdefault(&attr_, &all)},
            // A group of its own, so that the termination request also reaches its helpers.
            {"setpgroup", posix_spawnattr_setpgroup(&attr_, 0)},
            {"setflags",
             posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP)},
        };
        for (const auto& step : steps) {
            if (step.result != 0) {
                error = failure(step.call, step.result);
                return false;
            }
        }
        return true;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsReady_ = false;
    bool attrReady_ = false;
};

} // namespace

ChildProcessSet::ChildProcessSet(QObject* parent) : QObject(parent) {}

ChildProcessSet::~ChildProcessSet() {
    waiting_.clear();
    // Deleted here, while the set is still whole: each kills and reaps what it holds. Children
    // already reaped are only waiting for their deferred deletion and go with the QObject.
    const std::vector<SpawnedProcess*> children = std::exchange(live_, {});
    for (SpawnedProcess* child : children)
        delete child;
}

SpawnedProcess* ChildProcessSet::spawn(const SpawnRequest& request, QString* error) {
    QString why;
    const auto fail = [&](const QString& message) -> SpawnedProcess* {
        if (error != nullptr)
            *error = message;
        return nullptr;
    };
    UniqueFd childInput, input, output, childOutput;
    if (!makePipe(childInput, input) || !makePipe(output, childOutput))
        return fail(failure("pipe2", errno));
    SpawnSetup setup;
    if (!setup.prepare(childInput.get(), childOutput.get(), request.workingDirectory, why))
        return fail(why);

    QByteArrayList arguments = request.arguments;
    QByteArrayList environment = request.environment;
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, request.program.constData(), setup.actions(),
                                     setup.attr(), argv.data(), envp.data());
    if (result != 0)
        return fail(failure("posix_spawn", result));
    if (::fcntl(output.get(), F_SETFL, ::fcntl(output.get(), F_GETFL) | O_NONBLOCK) != 0) {
        // Cannot happen for a pipe we own; still, a blocking read would hang the event loop.
        const int fcntlError = errno;
        auto* child = new SpawnedProcess(*this, pid, std::move(input), UniqueFd());
        child->terminate(std::chrono::milliseconds(0));
        return fail(failure("fcntl", fcntlError));
    }
    return new SpawnedProcess(*this, pid, std::move(input), std::move(output));
}

void ChildProcessSet::terminateAll(std::chrono::milliseconds grace) {
    // terminate() may reap a child at once, which takes it out of live_.
    const std::vector<SpawnedProcess*> children = live_;
    for (SpawnedProcess* child : children)
        child->terminate(grace);
}

void ChildProcessSet::whenAllReaped(std::function<void()> then) {
    if (live_.empty())
        QTimer::singleShot(0, this, std::move(then));
    else
        waiting_.push_back(std::move(then));
}

void ChildProcessSet::endAll(std::chrono::milliseconds grace) {
    if (live_.empty())
        return;
    terminateAll(grace);
    QEventLoop loop;
    whenAllReaped([&loop] { loop.quit(); });
    loop.exec();
    // What the children's owners left to delete later goes now, while the loop's thread can.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ChildProcessSet::forget(SpawnedProcess* child) {
    std::erase(live_, child);
}

void ChildProcessSet::release(SpawnedProcess* child) {
    forget(child);
    child->deleteLater();
}

void ChildProcessSet::tellIfEmpty() {
    if (!live_.empty())
        return;
    std::vector<std::function<void()>> callbacks = std::exchange(waiting_, {});
    for (auto& then : callbacks)
        QTimer::singleShot(0, this, std::move(then));
}

SpawnedProcess::SpawnedProcess(ChildProcessSet& set, pid_t pid, UniqueFd input, UniqueFd output)
    : ChildProcess(&set), set_(&set), pid_(pid), input_(std::move(input)),
      output_(std::move(output)) {
    set.live_.push_back(this);
    watch();
}

SpawnedProcess::~SpawnedProcess() {
    if (state_ == State::reaped)
        return;
    if (state_ != State::reapedBySystem) {
        // Its group's id stays ours until the reap below, so the kill reaches no stranger.
        ::kill(-pid_, SIGKILL);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
        }
    }
    set_->forget(this);
    set_->tellIfEmpty();
}

bool SpawnedProcess::writeInput(QByteArrayView bytes) {
    return input_.valid() && writeAll(input_.get(), bytes) == 0;
}

LineSource* SpawnedProcess::readOutputLines(qsizetype maxLineBytes, QObject* parent) {
    return new LineReader(output_.get(), maxLineBytes, parent);
}

void SpawnedProcess::watch() {
    pidfd_ = openPidfd(pid_);
    if (pidfd_.valid()) {
        endWatch_ = new QSocketNotifier(pidfd_.get(), QSocketNotifier::Read, this);
        connect(endWatch_, &QSocketNotifier::activated, this, &SpawnedProcess::checkEnded);
        return;
    }
    // Kernels before 5.3 have no pidfd: look every so often.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &SpawnedProcess::checkEnded);
    poll_->start(100);
}

// Notes the child's end without reaping it, so that its process id (and group) stay ours until
// the clean-up is over.
void SpawnedProcess::checkEnded() {
    if (state_ != State::running && state_ != State::terminating)
        return;
    const bool asked = state_ == State::terminating;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR)
            return;
        // Not ours to wait for (SIGCHLD ignored: the system reaped it).
        state_ = State::reapedBySystem;
    } else if (info.si_pid == 0) {
        return;
    } else {
        exitValue_ = info.si_status; // the exit code, or the signal that ended it
        state_ = asked ? State::draining : State::exited;
    }
    if (endWatch_ != nullptr)
        endWatch_->setEnabled(false);
    if (poll_ != nullptr)
        poll_->stop();
    emit exited();
    if (asked)
        finish();
}

void SpawnedProcess::terminate(std::chrono::milliseconds grace) {
    if (state_ == State::reaped)
        return;
    if (state_ == State::reapedBySystem) {
        // Its id may name a stranger by now: nothing is sent.
        reap();
        return;
    }
    ::kill(-pid_, SIGTERM);
    if (state_ == State::running || state_ == State::exited) {
        state_ = state_ == State::running ? State::terminating : State::draining;
        killTimer_ = new QTimer(this);
        killTimer_->setSingleShot(true);
        connect(killTimer_, &QTimer::timeout, this, &SpawnedProcess::killGroup);
        killTimer_->start(grace);
    }
    if (state_ == State::draining)
        finish();
}

void SpawnedProcess::killGroup() {
    if (state_ != State::terminating && state_ != State::draining)
        return;
    ::kill(-pid_, SIGKILL);
    if (state_ == State::draining)
        reap();
}

// The child has ended and is being terminated: reaps it once no other member of its group is
// alive, or once the rest of the group has been killed after the grace. Until then the unreaped
// child keeps its group's id from being given to anyone else; a helper that ignores the
// termination request would otherwise outlive every child.
void SpawnedProcess::finish() {
    if (state_ == State::reapedBySystem || (state_ == State::draining && !groupHasOthers(pid_))) {
        reap();
        return;
    }
    if (state_ != State::draining || sweep_ != nullptr)
        return;
    sweep_ = new QTimer(this);
    connect(sweep_, &QTimer::timeout, this, [this] {
        if (!groupHasOthers(pid_))
            reap();
    });
    sweep_->start(20);
}

void SpawnedProcess::reap() {
    if (state_ == State::reaped)
        return;
    if (state_ != State::reapedBySystem) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
        }
    }
    state_ = State::reaped;
    for (QTimer* timer : {poll_, killTimer_, sweep_}) {
        if (timer != nullptr)
            timer->stop();
    }
    // A handler of reaped() may delete the object or start the next child: only locals are used
    // after the signal.
    ChildProcessSet* set = set_;
    set->release(this);
    emit reaped();
    set->tellIfEmpty();
}

} // namespace meterling
