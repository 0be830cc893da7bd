#pragma once

#include "platform/FetchLock.h"
#include "platform/linux/FileLock.h"

#include <memory>
#include <vector>

namespace meterling {

/// A FetchLock of FileLocks in line: `path` for the fetch lock itself, `path` with ".1" and
/// ".2" for those behind it, each used (and its file made) only once it is tried or read.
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
    std::vector<std::unique_ptr<FileLock>> locks_;
    int held_ = -1;
};

} // namespace meterling
