#pragma once

#include "app/CommandLine.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "usage/Usage.h"

#include <QByteArray>

namespace meterling {

/// The text of `meterling --history`: the readings of the `days` days before `now`, oldest
/// first, in `format`.
QByteArray historyOutput(History& history, HistoryFormat format, int days, Date now);

/// Runs --history on the user's history file: writes historyOutput to standard output.
/// Returns the exit status.
int runHistory(HistoryFormat format, int days, Log& log);

} // namespace meterling
