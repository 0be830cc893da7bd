#pragma once

#include "app/CommandLine.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "usage/Account.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace meterling {

/// Runs --history on the user's history file: the readings taken from `days` days before now
/// on (later ones too, so that none taken under a clock set ahead hides), oldest first, in
/// `format`, written to standard output as they are read. The file is only read: a missing
/// one is an empty history; one that cannot be read is an error on standard error, status 1.
/// Returns the exit status.
/// With `account`, the readings of that account alone; without, every account's, each named
/// in a last column when there are several (those kept as the default account's under the
/// name of the account of `accounts` that keeps them so, if any).
int runHistory(HistoryFormat format, int days, const std::vector<Account>& accounts,
               const std::optional<Account>& account, Log& log);

} // namespace meterling
