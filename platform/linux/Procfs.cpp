/*
 * Reads process facts straight from /proc and the kernel. The stat path runs from readProcFile
 * through parseProcStat, so a process that vanishes before its file is opened gives empty text,
 * which fails to parse and comes back as nullopt. groupHasOthers applies that path to each numeric
 * entry of /proc. Apart from the cached executable path, nothing is kept between calls.
 */
#include "platform/linux/Procfs.h"

#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace meterling {

std::optional<ProcStat> parseProcStat(QByteArrayView text) {
    // "pid (name) state ppid pgrp ...": the name may itself hold spaces and ')'.
    const qsizetype open = text.indexOf('(');
    // Searching from the end keeps a name such as "a) b" whole: in "7 (a) b) S 1 7" the state is
    // still found after the last parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 > text.size())
        return std::nullopt;
    const QList<QByteArray> fields = text.sliced(close + 2).toByteArray().split(' ');
    // fields[0] is field 3 (state), [1] field 4 (ppid), [2] field 5 (pgrp), [19] field 22.
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    bool ppidOk = false, groupOk = false, startOk = false;
    ProcStat stat;
    stat.name = text.sliced(open + 1, close - open - 1).toByteArray();
    stat.state = fields[0][0];
    stat.ppid = fields[1].toInt(&ppidOk);
    stat.pgrp = fields[2].toInt(&groupOk);
    stat.startTime = fields[19].toULongLong(&startOk);
    if (!ppidOk || !groupOk || !startOk)
        return std::nullopt;
    return stat;
}

QByteArray readProcFile(const QByteArray& path, qsizetype limit) {
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    QByteArray data;
    char buffer[4096];
    // Reads on to end of file, since one read may return only part. The last chunk can overshoot
    // the limit, hence the final trim; a read error keeps what came before it.
    while (data.size() < limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data.left(limit);
}

std::optional<ProcStat> readProcStat(pid_t pid) {
    return parseProcStat(readProcFile("/proc/" + QByteArray::number(pid) + "/stat", 4096));
}

UniqueFd openPidfd(pid_t pid) {
    // pidfd_open gives close-on-exec descriptors; kernels before 5.3 lack it (ENOSYS).
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool groupHasOthers(pid_t leader) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" stop strtol at their first letter, so only fully numeric entries
        // pass.
        if (*end != '\0' || pid <= 0 || pid == leader)
            continue;
        const std::optional<ProcStat> stat = readProcStat(static_cast<pid_t>(pid));
        // A process that ended since it was listed has no stat and does not count.
        found = stat && stat->pgrp == leader && !stat->ended();
    }
    ::closedir(proc);
    return found;
}

QString ownExecutable() {
    static const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return path;
}

} // namespace meterling
