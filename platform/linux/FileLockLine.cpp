/*
 * Keeps at most one of several file locks held and moves a lock whose file fails to a path derived
 * from a hash. held_ is the index of the held place, or -1. Both tryLock() and holderMark() can
 * find a file unusable, and both then call replace() and repeat their operation on the new lock.
 * told_ is shared by the places, so each step down is logged once for the whole line.
 */
#include "platform/linux/FileLockLine.h"

#include "platform/linux/XdgDirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace meterling {

namespace {

// Where the lock that stands in for the one at `path` is: one name for every spelling of that
// path.
QString replacementPath(const QString& path) {
    const QFileInfo info(path);
    // Resolves symbolic links in the folder; the result is empty when the folder does not exist,
    // and the cleaned absolute path is hashed instead.
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absolutePath());
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(folder + u'/' + info.fileName()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return runtimeOrCacheDir() +
           QStringLiteral("/Meterling/%1-%2").arg(info.fileName(), QLatin1String(hash));
}

} // namespace

FileLockLine::FileLockLine(const QString& path, Log& log) : log_(log) {
    for (int place = 0; place < lockPlaces; ++place) {
        Place& one = places_[std::size_t(place)];
        one.path = place == 0 ? path : path + u'.' + QString::number(place);
        one.lock = std::make_unique<FileLock>(one.path);
    }
}

// Moves `place` on to its replacement once its file has turned out unusable; false when it is
// the replacement that cannot be used (the lock then takes nothing).
bool FileLockLine::replace(Place& place) {
    const QString why = place.lock->problem().value_or(QString());
    const QString shown = QDir::toNativeSeparators(place.path);
    if (place.replaced) {
        if (told_ < 2)
            log_.error("cannot use the fetch lock %{public}s either (%{public}s); asking Claude "
                       "Code without it",
                       {shown, why});
        told_ = 2;
        return false;
    }
    place.path = replacementPath(place.path);
    place.lock = std::make_unique<FileLock>(place.path);
    place.replaced = true;
    if (told_ < 1)
        log_.error("cannot use the fetch lock %{public}s (%{public}s); using %{public}s instead",
                   {shown, why, QDir::toNativeSeparators(place.path)});
    // Never lowered: once 2 is reached through one place, replacing another must not bring back
    // the first message.
    told_ = std::max(told_, 1);
    return true;
}

bool FileLockLine::tryLock(int place) {
    if (place < 0 || place >= lockPlaces)
        return false;
    if (held_ == place)
        return true;
    // The old place is given up before the new one is tried, so if place 0 is busy, a caller
    // moving there from place 1 ends up holding neither.
    unlock();
    Place& one = places_[std::size_t(place)];
    bool taken = one.lock->tryLock();
    // FileLock::tryLock() also returns true for an unusable file, so problem() has to be checked
    // before the result counts; after a replacement the second try decides.
    if (one.lock->problem() && replace(one))
        taken = one.lock->tryLock();
    if (one.lock->problem() && one.replaced)
        replace(one); // only says so
    if (taken)
        held_ = place;
    return taken;
}

void FileLockLine::unlock() {
    if (held_ >= 0)
        places_[std::size_t(held_)].lock->unlock();
    held_ = -1;
}

QByteArray FileLockLine::holderMark(int place) {
    if (place < 0 || place >= lockPlaces)
        return {};
    Place& one = places_[std::size_t(place)];
    QByteArray mark = one.lock->holderMark();
    // A replacement that fails here is not logged and gives an empty mark; tryLock() is what
    // reports it.
    if (one.lock->problem() && !one.replaced && replace(one))
        mark = one.lock->holderMark();
    return mark;
}

} // namespace meterling
