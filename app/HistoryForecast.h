#pragma once

#include "platform/History.h"
#include "usage/Account.h"
#include "usage/Pace.h"
#include "usage/Usage.h"

namespace meterling {

/// The pace forecast for `usage`, read at `at`, from the readings of the week before that
/// `history` keeps for `account` (under its stored name; none for an account kept nowhere);
/// `usage` counts whether or not it has been stored yet.
Forecast forecastFromHistory(History& history, const Account& account, const Usage& usage, Date at);

} // namespace meterling
