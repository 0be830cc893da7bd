#pragma once

#include "platform/Settings.h"
#include "usage/Account.h"
#include "usage/BarReadout.h"

#include <vector>

namespace meterling {

// What the settings mean, read in one place for every mode: the tray, --watch, --print, the
// status line and the command line's checks.

/// The refresh period in seconds: "interval", held to its range.
double refreshPeriod(const Settings& settings);

/// The bar text's segments as the settings ask for them ("showFable", "showBudget",
/// "showOtherLimit").
BarSettings barSettings(const Settings& settings);

/// The accounts the "accounts" setting lists ("~/" standing for the home folder), or the
/// default account alone.
std::vector<Account> configuredAccounts(const Settings& settings);

/// The account the bar text shows alone: the one "panelAccount" names, when it is one of
/// `accounts`; none when it shows every account.
std::optional<QString> panelAccount(const Settings& settings, const std::vector<Account>& accounts);

} // namespace meterling
