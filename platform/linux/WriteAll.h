#pragma once

#include <QByteArrayView>

namespace meterling {

/// Writes all of `bytes` to the blocking descriptor `fd`, again after an interruption; 0, or the
/// errno value of the failure. A reader that has gone is EPIPE, never a SIGPIPE that would end
/// the program: the signal is blocked on this thread for the write, and one it raised is taken.
int writeAll(int fd, QByteArrayView bytes);

} // namespace meterling
