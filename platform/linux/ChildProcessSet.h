#pragma once

#include "platform/ChildProcess.h"
#include "platform/linux/UniqueFd.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace meterling {

class ChildProcessSet;

/// A child process started by ChildProcessSet::spawn with posix_spawn into a process group of its
/// own, with a pipe to its standard input, a pipe from its standard output, standard error on the
/// null device, the environment replaced whole, no other descriptor, and default signal
/// dispositions and mask.
///
/// Its end is watched through a pidfd (or polled on kernels without one) without reaping it, so
/// that its process id, and with it the id of its group, cannot be given to anyone else while
/// helpers it started may still run. terminate() asks the whole group to end, kills what is left
/// after a grace period, and reaps the child once no other member of the group is alive.
///
/// Not QProcess: QProcess reaps the child as soon as it exits (so the group's id could be reused
/// while its helpers still run and a later kill could hit a stranger), cannot start it in a group
/// of its own, and inherits descriptors that other code opened without close-on-exec.
///
/// The set that spawned it owns the object: it deletes it (later, through the event loop) once
/// the child has been reaped, so callers hold it through QPointer or the reaped() signal.
/// Everything happens on the thread of the set, through its event loop.
class SpawnedProcess final : public ChildProcess {
    Q_OBJECT
public:
    /// Where the child is in its life.
    enum class State {
        running,        ///< started and not asked to end
        terminating,    ///< asked to end by terminate(), still running
        exited,         ///< ended on its own; kept unreaped until terminate() is called
        draining,       ///< ended and asked to end: reaped once the rest of its group is gone
        reapedBySystem, ///< ended and reaped by the system (SIGCHLD ignored): its id is not ours
        reaped,         ///< reaped; the set lets go of the object
    };

    /// A child not yet reaped has what is left of its group killed and is reaped at once.
    ~SpawnedProcess() override;

    /// The child's process id, which is also its process group's id.
    pid_t pid() const { return pid_; }
    qint64 processId() const override { return pid_; }
    /// Where the child is in its life.
    State state() const { return state_; }
    /// The read end of the pipe from the child's standard output (non-blocking); -1 once closed.
    int outputFd() const { return output_.get(); }
    /// Writes as writeAll() does: never raises SIGPIPE in this program.
    bool writeInput(QByteArrayView bytes) override;
    void closeInput() override { input_.reset(); }
    /// A LineReader on outputFd().
    LineSource* readOutputLines(qsizetype maxLineBytes, QObject* parent) override;
    void closeOutput() override { output_.reset(); }

    /// Whether the child itself has ended (reaped or not).
    bool hasExited() const { return state_ != State::running && state_ != State::terminating; }
    std::optional<int> exitValue() const override { return exitValue_; }

    /// Looks now whether the child has ended (as the pidfd would tell a moment later).
    void pollExit() override { checkEnded(); }

    /// Asks the child's group to end (SIGTERM), sends SIGKILL to what is left of the group after
    /// `grace`, and reaps the child once it has ended and its group is empty.
    void terminate(std::chrono::milliseconds grace) override;

private:
    friend class ChildProcessSet;
    SpawnedProcess(ChildProcessSet& set, pid_t pid, UniqueFd input, UniqueFd output);
    void watch();
    void checkEnded();
    void finish();
    void killGroup();
    void reap();

    ChildProcessSet* set_;
    pid_t pid_;
    State state_ = State::running;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd pidfd_;
    QSocketNotifier* endWatch_ = nullptr;
    QTimer* poll_ = nullptr;
    QTimer* killTimer_ = nullptr;
    QTimer* sweep_ = nullptr;
    std::optional<int> exitValue_;
};

/// The owner of child processes: spawns them, ends them, knows when all have been reaped, and
/// deletes each once it has been reaped. Made by whoever starts processes (a mode's services, a
/// one-shot command) and handed to what starts them; there is no process-wide set. Lives on the
/// thread that created it.
class ChildProcessSet final : public QObject, public ProcessStarter {
    Q_OBJECT
public:
    /// An empty set.
    explicit ChildProcessSet(QObject* parent = nullptr);
    /// Kills what is left of the group of every child not yet reaped and reaps the child, without
    /// waiting for the event loop; callbacks of whenAllReaped() that have not run never will.
    ~ChildProcessSet() override;
    ChildProcessSet(const ChildProcessSet&) = delete;
    ChildProcessSet& operator=(const ChildProcessSet&) = delete;

    /// Starts `request` as a child of this set.
    SpawnedProcess* spawn(const SpawnRequest& request, QString* error = nullptr) override;
    /// Children spawned and not yet reaped.
    int size() const { return static_cast<int>(live_.size()); }
    /// Calls terminate(grace) on every child not yet reaped.
    void terminateAll(std::chrono::milliseconds grace);
    /// Runs `then` on the event loop once every child has been reaped (soon, when none is left);
    /// not at all when the set is destroyed first.
    void whenAllReaped(std::function<void()> then);
    /// For a program about to exit (its event loop over, its application object still there):
    /// terminates every child as terminateAll(grace) does and runs a local event loop until all
    /// have been reaped, which takes at most about `grace`.
    void endAll(std::chrono::milliseconds grace);

private:
    friend class SpawnedProcess;
    // Takes a child out of the set; release() also deletes it later, through the event loop.
    void forget(SpawnedProcess* child);
    void release(SpawnedProcess* child);
    void tellIfEmpty();

    std::vector<SpawnedProcess*> live_;
    std::vector<std::function<void()>> waiting_;
};

} // namespace meterling
