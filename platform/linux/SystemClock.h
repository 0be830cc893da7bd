#pragma once

#include "platform/Clock.h"

namespace meterling {

/// The system's wall clock (CLOCK_REALTIME), with sub-second precision.
class SystemClock final : public Clock {
public:
    /// The current instant, to the nanosecond the system offers.
    Date now() const override;
};

} // namespace meterling
