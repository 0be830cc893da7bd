#pragma once

#include "platform/FetchLock.h"
#include "platform/linux/UniqueFd.h"

#include <QString>

namespace meterling {

/// A FetchLock on a file: flock(2) on `path`, which is made (with its folder) on first use. The
/// descriptor is close-on-exec, so a tool started while the lock is held never holds it on; the
/// kernel frees the lock when the holding process ends, however it ends. A file that cannot be
/// opened takes nothing: every tryLock then succeeds, and the processes fetch unguarded.
class FileLock final : public FetchLock {
public:
    explicit FileLock(QString path);
    bool tryLock() override;
    void unlock() override;

private:
    QString path_;
    UniqueFd fd_;
    bool held_ = false;
    bool unusable_ = false;
};

} // namespace meterling
