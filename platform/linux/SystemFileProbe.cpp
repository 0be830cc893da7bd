/*
 * Answers questions about files with direct system calls, turning a failure into false, an empty
 * list or nullopt.
 */
#include "platform/linux/SystemFileProbe.h"

#include "platform/linux/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace meterling {

bool SystemFileProbe::isExecutableFile(const QByteArray& path) const {
    struct stat info {};
    // stat follows symbolic links, so a link to a program counts. The regular-file test is needed
    // because a folder with search permission also passes X_OK.
    return !path.isEmpty() && ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}

QByteArrayList SystemFileProbe::folderEntries(const QByteArray& path) const {
    QByteArrayList names;
    // A folder that cannot be opened gives the same empty list as an empty one.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.constData()), ::closedir);
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    return names;
}

std::optional<QByteArray> SystemFileProbe::fileStart(const QByteArray& path,
                                                     qsizetype maxBytes) const {
    // O_NONBLOCK: a FIFO put where the file should be must not hold the refresh.
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // The type is asked of the open descriptor, not of the path, so it is that of the very file
    // read below.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() < maxBytes) {
        // One read may return less than asked, hence the loop: with maxBytes 5000, full reads
        // bring 4096 and then 904 bytes.
        const ssize_t got = ::read(
            fd.get(), buffer,
            static_cast<size_t>(std::min<qsizetype>(sizeof buffer, maxBytes - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

} // namespace meterling
