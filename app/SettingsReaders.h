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

/// The percent --check and --wait hold the chosen limits below when the command line names
/// none: the lowest "notifyAt" threshold, or 100 when it lists none.
int gateThreshold(const Settings& settings);

/// The bar text's segments as the settings ask for them ("showFable", "showBudget",
/// "showOtherLimit").
BarSettings barSettings(const Settings& settings);

/// The canonical form of a folder, by which Claude Code configuration folders are compared:
/// symbolic links resolved and ".", ".." and repeated slashes gone, as far as the folder exists;
/// what lies below that as written, cleaned.
QString canonicalFolder(const QString& dir);

/// The "accounts" setting and what was wrong with it (see parseAccounts): "~/" standing for the
/// home folder, folders compared by canonicalFolder, the account of the tool's own folder
/// (~/.claude) keeping the default account's readings.
AccountsSetting accountsSetting(const Settings& settings);

/// The accounts of accountsSetting(), or the default account alone.
std::vector<Account> configuredAccounts(const Settings& settings);

/// The account of `accounts` that follows the Claude Code configuration folder `dir` (the
/// default account follows the tool's own), compared by canonicalFolder; none if none does.
std::optional<Account> accountFollowing(const std::vector<Account>& accounts, const QString& dir);

/// The account whose readings the Claude Code configuration folder `dir` gives: the one of
/// `accounts` following it; else, for the tool's own folder, the default account; else an
/// account of `dir` without a name, kept nowhere.
Account accountOfFolder(const std::vector<Account>& accounts, const QString& dir);

/// The account the bar text shows alone: the one "panelAccount" names, when it is one of
/// `accounts`; none when it shows every account.
std::optional<QString> panelAccount(const Settings& settings, const std::vector<Account>& accounts);

} // namespace meterling
