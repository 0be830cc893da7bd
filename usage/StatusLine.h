#pragma once

#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <optional>

namespace meterling {

/// The line Meterling prints in Claude Code's status line: the bar text, its session figure in
/// ANSI colour as the tray icon colours it (orange from 75%, red from 90%) when `colour`.
QByteArray statusLineText(const std::optional<Usage>& usage, const BarSettings& settings, Date now,
                          bool colour);

} // namespace meterling
