#pragma once

#include "platform/linux/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace meterling {

/// The fields of /proc/<pid>/stat that Meterling uses.
struct ProcStat {
    /// The process name (comm), which may hold spaces and parentheses.
    QByteArray name;
    /// R, S, D, Z (zombie), X (dead), ...
    char state = '?';
    pid_t ppid = 0;
    /// The process group.
    pid_t pgrp = 0;
    /// When the process started, in clock ticks after boot: tells a reused pid apart.
    unsigned long long startTime = 0;

    /// Whether the process has ended (a zombie waiting to be reaped, or dead).
    bool ended() const { return state == 'Z' || state == 'X'; }
};

/// The fields of the text of a /proc/<pid>/stat file; nullopt when it is not one.
std::optional<ProcStat> parseProcStat(QByteArrayView text);

/// The stat fields of process `pid`; nullopt when it is gone or unreadable.
std::optional<ProcStat> readProcStat(pid_t pid);

/// Reads at most `limit` bytes of a /proc file; empty when it cannot be read.
QByteArray readProcFile(const QByteArray& path, qsizetype limit = 64 * 1024);

/// A pidfd for `pid` (close-on-exec), which becomes readable when the process ends; invalid on
/// kernels before 5.3 or when the process is gone.
UniqueFd openPidfd(pid_t pid);

/// Whether a live process other than `leader` is in the process group `leader`.
bool groupHasOthers(pid_t leader);

/// This program's own executable with symbolic links resolved, whatever argv[0] says, as it was
/// when first asked (an upgrade may replace the file while the program runs); empty when /proc
/// is not there.
QString ownExecutable();

} // namespace meterling
