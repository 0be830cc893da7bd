#include "platform/linux/BootTimer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace meterling {

BootTimer::BootTimer(QObject* parent)
    : ContinuousTimer(parent), fd_(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (!fd_.valid())
        return;
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &BootTimer::expired);
}

BootTimer::~BootTimer() {
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
}

bool BootTimer::start(std::chrono::milliseconds delay) {
    if (!fd_.valid())
        return false;
    // it_value zero would disarm the timer, so a due timer is set to the shortest delay.
    const auto ms = std::max<std::int64_t>(delay.count(), 0);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    if (ms == 0)
        when.it_value.tv_nsec = 1;
    if (::timerfd_settime(fd_.get(), 0, &when, nullptr) != 0)
        return false;
    active_ = true;
    notifier_->setEnabled(true);
    return true;
}

void BootTimer::stop() {
    if (!fd_.valid())
        return;
    const itimerspec disarm{};
    ::timerfd_settime(fd_.get(), 0, &disarm, nullptr);
    // Drops an expiry that was counted but not yet delivered.
    std::uint64_t count = 0;
    while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    active_ = false;
    notifier_->setEnabled(false);
}

void BootTimer::expired() {
    std::uint64_t count = 0;
    ssize_t got;
    do {
        got = ::read(fd_.get(), &count, sizeof count);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof count) || !active_)
        return;
    active_ = false;
    notifier_->setEnabled(false);
    emit timeout();
}

} // namespace meterling
