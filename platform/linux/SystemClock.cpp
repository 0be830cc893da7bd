/*
 * Reads the wall clock as fractional seconds since the Unix epoch: 1 s and 500,000,000 ns give
 * 1.5.
 */
#include "platform/linux/SystemClock.h"

#include <ctime>

namespace meterling {

Date SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date{static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9};
}

} // namespace meterling
