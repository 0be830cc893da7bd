#include "platform/linux/FileLock.h"

#include "platform/linux/XdgDirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace meterling {

namespace {

// The name of the lock that stands in for the one at `path`: one name for every spelling of
// that path.
QString replacementName(const QString& path) {
    const QFileInfo info(path);
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absolutePath());
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(folder + u'/' + info.fileName()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("Meterling/%1-%2").arg(info.fileName(), QLatin1String(hash));
}

} // namespace

FileLock::FileLock(QString path, Log& log) : path_(std::move(path)), log_(log) {}

QString FileLock::pathOf(int choice) const {
    return choice == 0 ? path_ : runtimeOrCacheDir() + u'/' + replacementName(path_);
}

void FileLock::giveUp(const QString& why) {
    const QString path = QDir::toNativeSeparators(pathOf(choice_));
    fd_.reset();
    ++choice_;
    if (choice_ == 1)
        log_.error("cannot use the lock %{public}s (%{public}s); using %{public}s instead",
                   {path, why, QDir::toNativeSeparators(pathOf(1))});
    else
        log_.error("cannot use the lock %{public}s either (%{public}s); going on without it",
                   {path, why});
}

bool FileLock::open() {
    while (!fd_.valid() && choice_ < 2) {
        const QString path = pathOf(choice_);
        QDir().mkpath(QFileInfo(path).absolutePath());
        fd_.reset(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_.valid())
            giveUp(qt_error_string(errno));
    }
    return fd_.valid();
}

bool FileLock::tryLock() {
    if (held_)
        return true;
    for (;;) {
        if (!open()) { // nothing to lock: unguarded
            held_ = true;
            return true;
        }
        int code;
        do {
            code = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        } while (code != 0 && errno == EINTR);
        if (code == 0)
            break;
        if (errno == EWOULDBLOCK)
            return false;
        giveUp(qt_error_string(errno)); // say, a file system without locks
    }
    held_ = true;
    char mark[48];
    const int size = std::snprintf(mark, sizeof mark, "%d %llu\n", int(::getpid()), ++takes_);
    if (::pwrite(fd_.get(), mark, std::size_t(size), 0) == size)
        (void)::ftruncate(fd_.get(), size);
    return true;
}

void FileLock::unlock() {
    if (!held_)
        return;
    if (fd_.valid())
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
