#pragma once

#include "platform/History.h"
#include "usage/Pace.h"
#include "usage/Usage.h"

#include <QString>

namespace meterling {

/// The pace forecast for `usage`, read at `at`, from `account`'s readings of the week before in
/// `history`; `usage` counts whether or not it has been stored yet.
Forecast forecastFromHistory(History& history, const QString& account, const Usage& usage, Date at);

} // namespace meterling
