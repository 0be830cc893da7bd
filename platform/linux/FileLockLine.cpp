#include "platform/linux/FileLockLine.h"

namespace meterling {

FileLockLine::FileLockLine(const QString& path, Log& log) {
    for (int place = 0; place < lockPlaces; ++place)
        locks_.push_back(std::make_unique<FileLock>(
            place == 0 ? path : path + u'.' + QString::number(place), log));
}

bool FileLockLine::tryLock(int place) {
    if (place < 0 || place >= lockPlaces)
        return false;
    if (held_ == place)
        return true;
    unlock();
    if (!locks_[std::size_t(place)]->tryLock())
        return false;
    held_ = place;
    return true;
}

void FileLockLine::unlock() {
    if (held_ >= 0)
        locks_[std::size_t(held_)]->unlock();
    held_ = -1;
}

QByteArray FileLockLine::holderMark(int place) {
    return place >= 0 && place < lockPlaces ? locks_[std::size_t(place)]->holderMark()
                                            : QByteArray();
}

} // namespace meterling
