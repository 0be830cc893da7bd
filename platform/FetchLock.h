#pragma once

namespace meterling {

/// A lock that one process of the user holds at a time, so that one process at a time starts
/// the tool. The system frees it when its holder ends, however it ends.
class FetchLock {
public:
    virtual ~FetchLock() = default;
    /// Takes the lock if no process holds it; true when this object holds it now (also when it
    /// already did). Never waits.
    virtual bool tryLock() = 0;
    /// Lets go of the lock; nothing when this object does not hold it.
    virtual void unlock() = 0;
};

} // namespace meterling
