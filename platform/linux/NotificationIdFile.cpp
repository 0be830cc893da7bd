#include "platform/linux/NotificationIdFile.h"

#include "platform/linux/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <time.h>

namespace meterling {

namespace {

// The longest a change waits for another process's. A change takes a few microseconds; past
// this the holder is stopped or gone astray, and the change is made unguarded.
constexpr int lockWaitMs = 2000;

// One "key=id" line per notification shown; anything else in it is ignored.
QHash<QString, uint> parseIds(const QByteArray& text) {
    QHash<QString, uint> ids;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.lastIndexOf('=');
        bool ok = false;
        const uint id = equals > 0 ? line.mid(equals + 1).toUInt(&ok) : 0;
        if (ok && id != 0)
            ids.insert(QString::fromUtf8(line.left(equals)), id);
    }
    return ids;
}

// Holds an exclusive flock on `path` (made when missing) for its life; holds nothing when the
// file cannot be opened or locked within lockWaitMs.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_.valid())
            return;
        for (int waited = 0; waited <= lockWaitMs; ++waited) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            const timespec millisecond{0, 1'000'000};
            ::nanosleep(&millisecond, nullptr);
        }
    }
    ~ExclusiveLock() {
        if (held_)
            ::flock(fd_.get(), LOCK_UN);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

} // namespace

QString NotificationIdFile::inRuntimeDir(const QString& runtimeDir) {
    return runtimeDir.isEmpty() ? QString()
                                : runtimeDir + QStringLiteral("/Meterling/notifications");
}

NotificationIdFile::NotificationIdFile(QString path, Log& log)
    : path_(std::move(path)), log_(log) {}

QHash<QString, uint> NotificationIdFile::read() const {
    // Far more than a few keys need; a bigger file is no file of ours.
    constexpr qint64 readLimit = 1 << 16;
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadOnly))
        return kept_;
    return parseIds(file.read(readLimit));
}

uint NotificationIdFile::shownId(const QString& key) {
    return read().value(key, 0u);
}

void NotificationIdFile::remember(const QString& key, std::optional<uint> id) {
    const bool folder = !path_.isEmpty() && QDir().mkpath(QFileInfo(path_).path());
    // From the read to the replacement: another process's change in between would be lost.
    std::optional<ExclusiveLock> lock;
    if (folder)
        lock.emplace(path_ + QStringLiteral(".lock"));
    QHash<QString, uint> ids = read();
    if (id)
        ids.insert(key, *id);
    else
        ids.remove(key);
    kept_ = ids;
    if (path_.isEmpty())
        return;
    if (!folder) {
        logOnce(QStringLiteral("its folder cannot be made"));
        return;
    }
    if (!lock->held())
        logOnce(QStringLiteral("its lock cannot be taken, so it is changed unguarded"));
    QByteArray text;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        text += it.key().toUtf8() + '=' + QByteArray::number(it.value()) + '\n';
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        logOnce(file.errorString());
}

void NotificationIdFile::logOnce(const QString& failure) {
    if (failureLogged_)
        return;
    failureLogged_ = true;
    log_.info("notifications: cannot keep their ids in %{public}s: %{public}s", {path_, failure});
}

} // namespace meterling
