#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace meterling {

class LineSource;

/// Everything a child process gets, byte for byte as the file system and the kernel take it.
struct SpawnRequest {
    /// The executable's path.
    QByteArray program;
    /// The argument vector, the program's name first.
    QByteArrayList arguments;
    /// The whole environment, as "NAME=value" entries; nothing else is inherited.
    QByteArrayList environment;
    /// The folder the child starts in.
    QByteArray workingDirectory;
};

/// A child process started by a ProcessStarter, with a pipe to its standard input and one from
/// its standard output, and its helpers (the processes it starts) ended with it. Its starter owns
/// it and deletes it, later, once it has been reaped: hold it through QPointer or the reaped()
/// signal. Everything happens on the starter's thread, through its event loop.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The child's process id.
    virtual qint64 processId() const = 0;
    /// Writes all of `bytes` to the child's standard input. False when that fails, for example
    /// because the child has gone: that never ends this program with a signal.
    virtual bool writeInput(QByteArrayView bytes) = 0;
    /// Closes the pipe to the child's standard input.
    virtual void closeInput() = 0;
    /// A reader of the child's standard output, as lines of at most `maxLineBytes` (see
    /// LineSource), owned by `parent`; asked for once per child.
    virtual LineSource* readOutputLines(qsizetype maxLineBytes, QObject* parent) = 0;
    /// Closes the pipe from the child's standard output (stop its reader first).
    virtual void closeOutput() = 0;
    /// Looks now whether the child has ended (as the system would tell a moment later); emits
    /// exited() when it has.
    virtual void pollExit() = 0;
    /// The exit code, or the number of the signal that ended the child; absent until it ended
    /// or when the system reaped it.
    virtual std::optional<int> exitValue() const = 0;
    /// Asks the child and its helpers to end, kills what is left of them after `grace`, and
    /// reaps the child once they are gone. Calling it again only repeats the request; the first
    /// grace holds.
    virtual void terminate(std::chrono::milliseconds grace) = 0;

signals:
    /// The child itself has ended; it is not reaped yet.
    void exited();
    /// The child has been reaped; its starter deletes the object after this.
    void reaped();
};

/// Starts child processes and owns them until they have been reaped.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    /// Starts `request`. On failure returns null, with nothing left running or open, and sets
    /// `error` (when given) to what went wrong.
    virtual ChildProcess* spawn(const SpawnRequest& request, QString* error = nullptr) = 0;
};

} // namespace meterling
