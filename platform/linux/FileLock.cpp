#include "platform/linux/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace meterling {

FileLock::FileLock(QString path) : path_(std::move(path)) {}

bool FileLock::tryLock() {
    if (held_ || unusable_)
        return true;
    if (!fd_.valid()) {
        QDir().mkpath(QFileInfo(path_).absolutePath());
        fd_.reset(::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_.valid()) {
            unusable_ = true;
            return true;
        }
    }
    int code;
    do {
        code = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    } while (code != 0 && errno == EINTR);
    if (code == 0)
        held_ = true;
    else if (errno != EWOULDBLOCK)
        unusable_ = true; // say, a file system without locks
    return held_ || unusable_;
}

void FileLock::unlock() {
    if (!held_)
        return;
    ::flock(fd_.get(), LOCK_UN);
    held_ = false;
}

} // namespace meterling
