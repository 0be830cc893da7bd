#pragma once

#include <QByteArray>

namespace meterling {

/// What a reader of standard output that has gone (EPIPE: the pipe's read end closed) means.
enum class GoneReader {
    failure, ///< the output was lost: said on standard error like any other failure
    end,     ///< the normal end of a stream of lines (--watch): nothing is said
};

/// Writes `bytes` to standard output at once, unbuffered. Returns 0 when all were written, else
/// the errno value of the failure, having said "meterling: cannot write to standard output:
/// <reason>" and a line feed on standard error (unless the reader has gone and `goneReader` is
/// GoneReader::end). A standard output that was closed when the program started counts as
/// closed (EBADF) even where a descriptor opened since has taken its number. A reader that has
/// gone never raises SIGPIPE here.
int writeStandardOutput(const QByteArray& bytes, GoneReader goneReader = GoneReader::failure);

} // namespace meterling
