#include "app/StandardOutput.h"

#include "platform/linux/WriteAll.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace meterling {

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
