#include "platform/linux/SingleInstance.h"

#include "Version.h"
#include "platform/linux/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterling {

SingleInstance::SingleInstance(QString lockPath)
    : path_(lockPath.isEmpty() ? defaultLockPath() : std::move(lockPath)) {}

SingleInstance::~SingleInstance() {
    // Removed while still held (the descriptor closes after this): whoever opens the path
    // afterwards gets a new file, and a start that opened the old one in between sees that in
    // acquire() and tries again.
    if (fd_.valid())
        ::unlink(QFile::encodeName(path_).constData());
}

bool SingleInstance::acquire() {
    if (fd_.valid())
        return true;
    const QByteArray name = QFile::encodeName(path_);
    for (int attempt = 0; attempt < 10; ++attempt) {
        UniqueFd fd(::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid())
            return true;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        // The lock counts only on the file the path still names: a holder that ended may have
        // removed it after we opened it.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::stat(name.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = std::move(fd);
            return true;
        }
    }
    return true;
}

QString SingleInstance::defaultLockPath() {
    const QString file = QString::fromLatin1(build::appId) + QStringLiteral(".lock");
    const QString runtime = xdgRuntimeDir();
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + file;
    // Qt's fallback is a folder of the user's own (/tmp/runtime-<user>, mode 0700, ownership
    // checked), so nobody else can hold the lock in our place.
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!fallback.isEmpty())
        return fallback + QLatin1Char('/') + file;
    return QDir::tempPath() + QStringLiteral("/%1-%2").arg(::getuid()).arg(file);
}

} // namespace meterling
