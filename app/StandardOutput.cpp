#include "app/StandardOutput.h"

#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace meterling {

namespace {

// Writes all of `bytes` to `fd`; 0, or the errno value of the failure. SIGPIPE is blocked on
// this thread meanwhile, and one that the write raised is taken, so a gone reader is an error.
int writeAll(int fd, const QByteArray& bytes) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0)
        return EINVAL;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const char* data = bytes.constData();
    auto size = static_cast<std::size_t>(bytes.size());
    int error = 0;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (error == EPIPE && !pendingBefore) {
        const timespec noWait{};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

} // namespace

int writeStandardOutput(const QByteArray& bytes, GoneReader goneReader) {
    // A standard output that was closed when the program started has since been taken by a
    // descriptor opened here (Qt's event notifier, say): those are all close-on-exec, which an
    // inherited one never is. Writing there would reach no reader.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFD);
    const int error =
        flags == -1 || (flags & FD_CLOEXEC) != 0 ? EBADF : writeAll(STDOUT_FILENO, bytes);
    if (error != 0 && !(error == EPIPE && goneReader == GoneReader::end)) {
        const QByteArray message =
            "meterling: cannot write to standard output: " + qt_error_string(error).toLocal8Bit() +
            '\n';
        [[maybe_unused]] const ssize_t ignored =
            ::write(STDERR_FILENO, message.constData(), static_cast<std::size_t>(message.size()));
    }
    return error;
}

} // namespace meterling
