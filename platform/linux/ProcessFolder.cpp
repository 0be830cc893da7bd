#include "platform/linux/ProcessFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterling {

namespace {

const QString parentName = QStringLiteral("Meterling");

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// The folder at `path`, opened without following a link, when it is this user's; otherwise none.
UniqueFd openOwnFolder(const QString& path) {
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid())
        return {};
    return fd;
}

bool tryLock(const UniqueFd& fd) {
    int code;
    do {
        code = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (code != 0 && errno == EINTR);
    return code == 0;
}

// Whether `path` still names the folder open as `fd`: a folder removed after it was opened does
// not count.
bool stillNamed(const UniqueFd& fd, const QString& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd.get(), &held) == 0 && held.st_nlink > 0 &&
           ::lstat(encoded(path).constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// `<base>/Meterling`, made when missing; empty unless it is a real folder of this user's.
QString parentFolder(const QString& base) {
    if (base.isEmpty() || !QDir().mkpath(base))
        return {};
    const QString parent = QDir(base).filePath(parentName);
    if (::mkdir(encoded(parent).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return openOwnFolder(parent).valid() ? parent : QString();
}

// Whether `relative` stays inside the folder.
bool isInside(const QString& relative) {
    const QString clean = QDir::cleanPath(relative);
    return !relative.isEmpty() && QDir::isRelativePath(clean) && clean != QLatin1String("..") &&
           !clean.startsWith(QLatin1String("../"));
}

// The folders between the root (included, as "") and `file`.
QStringList foldersOf(const QString& file) {
    QStringList folders{QString()};
    const QStringList parts = QDir::cleanPath(file).split(u'/');
    QString folder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        folders << folder;
    }
    return folders;
}

} // namespace

ProcessFolder::ProcessFolder(const QString& base, const QString& kind) {
    // A process cleaning up at the same moment may take a new folder for abandoned before it is
    // locked (the folder is then gone or locked by that process), or remove the parent folder
    // as it ends; another one is made then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString parent = parentFolder(base);
        if (parent.isEmpty())
            return;
        if (attempt == 0)
            removeAbandoned(base, kind);
        QByteArray name = encoded(QDir(parent).filePath(kind + QStringLiteral(".XXXXXX")));
        if (::mkdtemp(name.data()) == nullptr) {
            if (errno == ENOENT)
                continue;
            return;
        }
        const QString made = QFile::decodeName(name);
        UniqueFd fd = openOwnFolder(made);
        if (fd.valid() && tryLock(fd) && stillNamed(fd, made)) {
            path_ = made;
            lock_ = std::move(fd);
            return;
        }
    }
}

ProcessFolder::~ProcessFolder() {
    if (path_.isEmpty())
        return;
    QDir(path_).removeRecursively();
    // The parent goes too when nothing else is in it (rmdir fails otherwise).
    ::rmdir(encoded(QFileInfo(path_).path()).constData());
}

int ProcessFolder::removeAbandoned(const QString& base, const QString& kind) {
    if (base.isEmpty())
        return 0;
    const QDir parent(QDir(base).filePath(parentName));
    int removed = 0;
    const QStringList names =
        parent.entryList({kind + QStringLiteral(".*")},
                         QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = parent.filePath(name);
        const UniqueFd fd = openOwnFolder(path);
        // Held while it is removed, so that its maker, should it be just starting, sees it go.
        if (fd.valid() && tryLock(fd) && stillNamed(fd, path) && QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

bool ProcessFolder::store(const std::vector<std::pair<QString, QByteArray>>& files) {
    if (path_.isEmpty())
        return false;
    const QDir root(path_);
    bool all = true;
    QStringList stored;
    for (const auto& [relative, content] : files) {
        if (!isInside(relative)) {
            all = false;
            continue;
        }
        const QString file = root.filePath(relative);
        bool ok = true;
        for (const QString& folder : foldersOf(relative)) {
            if (!folder.isEmpty() &&
                ::mkdir(encoded(root.filePath(folder)).constData(), 0700) != 0 && errno != EEXIST)
                ok = false;
        }
        QSaveFile out(file);
        ok = ok && out.open(QIODevice::WriteOnly) && out.write(content) == content.size() &&
             out.commit();
        if (ok)
            stored << relative;
        all = all && ok;
    }
    stamp(stored);
    return all;
}

void ProcessFolder::remove(const QStringList& files) {
    if (path_.isEmpty())
        return;
    const QDir root(path_);
    QStringList removed;
    for (const QString& relative : files) {
        if (isInside(relative) && ::unlink(encoded(root.filePath(relative)).constData()) == 0)
            removed << relative;
    }
    stamp(removed);
}

void ProcessFolder::stamp(const QStringList& files) {
    if (files.isEmpty())
        return;
    QSet<QString> folders;
    for (const QString& file : files)
        for (const QString& folder : foldersOf(file))
            folders.insert(folder);
    // Readers compare whole seconds: each change gets a second of its own, ahead of the clock
    // when changes come faster than one a second.
    stamped_ = std::max(std::time(nullptr), stamped_ + 1);
    const timespec times[2] = {{0, UTIME_OMIT}, {stamped_, 0}};
    const QDir root(path_);
    for (const QString& folder : folders)
        ::utimensat(AT_FDCWD, encoded(folder.isEmpty() ? path_ : root.filePath(folder)).constData(),
                    times, AT_SYMLINK_NOFOLLOW);
}

} // namespace meterling
