#pragma once

#include "platform/Log.h"
#include "platform/linux/UniqueFd.h"

#include <QByteArray>
#include <QString>

namespace meterling {

/// A lock on a file that one open file of it holds at a time: flock(2) on `path`, which is made
/// (with its folder) on first use. Each take writes the taker's process id and a count into the
/// file, its holder mark. The descriptor is close-on-exec, so a tool started while the lock is
/// held never holds it on; the kernel frees the lock when the holding process ends, however it
/// ends.
///
/// A file that cannot be used (a folder in its place, no right to write it, a file system
/// without locks) is replaced by one in the user's runtime folder (runtimeOrCacheDir()), named
/// after the path, so that every process of the user that uses the path finds the same
/// replacement; this is logged, once. Only where that cannot be used either does the lock take
/// nothing (logged too): tryLock then succeeds, and the processes go unguarded.
class FileLock final {
public:
    /// `log` must outlive this object.
    FileLock(QString path, Log& log);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Takes the lock if no other open file holds it; true when this object holds it now (also
    /// when it already did, and when no file can be used). Never waits.
    bool tryLock();
    /// Lets go of the lock; nothing when this object does not hold it.
    void unlock();
    /// What the last process that took the lock wrote there; empty when nothing can be read.
    QByteArray holderMark();

private:
    QString pathOf(int choice) const;
    bool open();
    void giveUp(const QString& why);

    QString path_;
    Log& log_;
    // Which file is used: 0 the one at the path, 1 its replacement, 2 none.
    int choice_ = 0;
    UniqueFd fd_;
    bool held_ = false;
    unsigned long long takes_ = 0;
};

} // namespace meterling
