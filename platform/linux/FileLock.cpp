/*
 * Holds an flock on one descriptor that is opened on first need and then kept. tryLock() and
 * holderMark() both go through open(), so whichever runs first makes the file. A failure to open
 * or lock is stored in problem_, and from then on open() fails without another attempt.
 */
#include "platform/linux/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace meterling {

FileLock::FileLock(QString path) : path_(std::move(path)) {}

bool FileLock::open() {
    if (fd_.valid() || problem_)
        return fd_.valid();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    fd_.reset(::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid())
        problem_ = qt_error_string(errno);
    return fd_.valid();
}

bool FileLock::tryLock() {
    if (held_ || !open())
        return true;
    int code;
    do {
        code = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    } while (code != 0 && errno == EINTR);
    if (code != 0 && errno == EWOULDBLOCK)
        return false;
    if (code != 0) { // say, a file system without locks
        problem_ = qt_error_string(errno);
        fd_.reset();
        return true;
    }
    held_ = true;
    char mark[48];
    const int size = std::snprintf(mark, sizeof mark, "%d %llu\n", int(::getpid()), ++takes_);
    // The mark is written from offset 0 and the file then cut to its length: "99 1\n" over "12345
    // 10\n" would otherwise leave four old bytes behind it.
    if (::pwrite(fd_.get(), mark, std::size_t(size), 0) == size)
        (void)::ftruncate(fd_.get(), size);
    return true;
}

void FileLock::unlock() {
    if (held_ && fd_.valid())
        ::flock(fd_.get(), LOCK_UN);
    held_ = false;
}

QByteArray FileLock::holderMark() {
    if (!open())
        return {};
    char mark[64];
    const ssize_t size = ::pread(fd_.get(), mark, sizeof mark, 0);
    return size > 0 ? QByteArray(mark, qsizetype(size)) : QByteArray();
}

} // namespace meterling
