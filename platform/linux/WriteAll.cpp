/*
 * Writes a whole buffer with SIGPIPE blocked on the calling thread, then restores the thread's
 * earlier signal mask.
 */
#include "platform/linux/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace meterling {

int writeAll(int fd, QByteArrayView bytes) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0)
        return EINVAL;
    // A SIGPIPE already pending before the write was not raised here, so it must be left pending.
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const char* data = bytes.data();
    auto size = static_cast<std::size_t>(bytes.size());
    int error = 0;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing and reports no error would repeat for ever, so it ends as
            // EIO.
            error = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (error == EPIPE && !pendingBefore) {
        // The zero timeout takes the signal without waiting. This comes before the mask is
        // restored, or the signal would be delivered then.
        const timespec noWait{};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

} // namespace meterling
