#pragma once

#include "platform/FetchLock.h"
#include "platform/Log.h"
#include "platform/linux/FileLock.h"

#include <array>
#include <memory>

namespace meterling {

/// A FetchLock of FileLocks in line: `path` for the fetch lock itself, `path` with ".1" and
/// ".2" for those behind it, each used (and its file made) only once it is tried or read.
///
/// A file that cannot be used (a folder in its place, no right to write it, a file system
/// without locks) is replaced by one in the user's runtime folder (runtimeOrCacheDir()), named
/// after its path, so that every process of the user that uses the path finds the same
/// replacement; this is logged, once. Only where that cannot be used either does the lock take
/// nothing (logged too): the processes then fetch unguarded.
class FileLockLine final : public FetchLock {
public:
    /// The number of locks in line.
    static constexpr int lockPlaces = 3;

    /// `log` must outlive this object.
    FileLockLine(const QString& path, Log& log);
    int places() const override { return lockPlaces; }
    bool tryLock(int place) override;
    void unlock() override;
    QByteArray holderMark(int place) override;

private:
    struct Place {
        QString path;
        std::unique_ptr<FileLock> lock;
        bool replaced = false;
    };

    bool replace(Place& place);

    Log& log_;
    std::array<Place, lockPlaces> places_;
    int held_ = -1;
    // The last step down that was logged: 1 to a replacement, 2 to none.
    int told_ = 0;
};

} // namespace meterling
