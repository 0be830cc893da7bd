#pragma once

#include "platform/linux/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace meterling {

/// A lock on a file that one open file of it holds at a time: flock(2) on `path`, which is made
/// (with its folder) on first use. Each take writes the taker's process id and a count into the
/// file, its holder mark. The descriptor is close-on-exec, so a tool started while the lock is
/// held never holds it on; the kernel frees the lock when the holding process ends, however it
/// ends. A file that cannot be used takes nothing: tryLock then succeeds, and problem() says
/// why.
class FileLock final {
public:
    explicit FileLock(QString path);

    /// Takes the lock if no other open file holds it; true when this object holds it now (also
    /// when it already did, and when the file cannot be used). Never waits.
    bool tryLock();
    /// Lets go of the lock; nothing when this object does not hold it.
    void unlock();
    /// What the last process that took the lock wrote there; empty when nothing can be read.
    QByteArray holderMark();
    /// Why the file cannot be used (it cannot be opened for writing, or locked), once a take or
    /// a read has found out; none while it can.
    const std::optional<QString>& problem() const { return problem_; }

private:
    bool open();

    QString path_;
    UniqueFd fd_;
    bool held_ = false;
    std::optional<QString> problem_;
    unsigned long long takes_ = 0;
};

} // namespace meterling
