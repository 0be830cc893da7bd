#pragma once

// What a test of child processes looks at in /proc: this process's children and descriptors.

#include "platform/linux/Procfs.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <unistd.h>

namespace meterling::test {

/// Every process whose parent is this one, zombies included, as "pid state".
inline QStringList childProcesses() {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const std::optional<ProcStat> stat = readProcStat(pid.toInt());
        if (stat && stat->ppid == ::getpid())
            found << pid + u' ' + QLatin1Char(stat->state);
    }
    return found;
}

/// This process's open descriptors, as "fd target".
inline QStringList openDescriptors() {
    QStringList fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : dir.entryList(QDir::System | QDir::NoDotAndDotDot))
        fds << fd + u' ' + QFile::symLinkTarget(dir.filePath(fd));
    return fds;
}

/// Whether process `pid` has ended: gone, or a zombie nobody reaped yet.
inline bool processGone(qint64 pid) {
    const std::optional<ProcStat> stat = readProcStat(static_cast<pid_t>(pid));
    return !stat || stat->ended();
}

} // namespace meterling::test
