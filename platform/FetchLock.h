#pragma once

#include <QByteArray>

namespace meterling {

/// Locks of the user that one process holds at a time each, so that one process at a time starts
/// the tool. They stand in line: the first is the fetch lock itself, and a process takes a later
/// one only once it has stopped waiting for the holders of those before it (a holder that no
/// longer moves on, say one stopped with SIGSTOP), so that of the processes that stopped waiting,
/// too, one at a time asks. The system frees each when its holder ends, however it ends.
class FetchLock {
public:
    virtual ~FetchLock() = default;
    /// How many locks stand in line: at least one.
    virtual int places() const = 0;
    /// Takes the lock at `place` (0 to places() - 1) if no process holds it; true when this
    /// object holds it now (also when it already did). This object holds one lock at a time:
    /// taking one lets go of another it held. Each take changes the lock's holderMark(). Never
    /// waits.
    virtual bool tryLock(int place) = 0;
    /// Lets go of the lock this object holds; nothing when it holds none.
    virtual void unlock() = 0;
    /// What the last process that took the lock at `place` left there: it changes with each
    /// take, so that a waiter sees the holder move on from one fetch to the next (a holder takes
    /// the lock anew for each). Empty when there is nothing to read.
    virtual QByteArray holderMark(int place) = 0;
};

} // namespace meterling
