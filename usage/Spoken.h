#pragma once

#include "usage/BarReadout.h"
#include "usage/Readout.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace meterling {

/// The limits the bar text of `readout` shows (the session, the week, Fable with
/// `settings.showFable`, the highest other weekly limit where the bar text shows it) that have
/// reached the lowest of `thresholds` (the "notifyAt" setting, parseNotifyAt) and not reset: a
/// limit whose reset time is not after `now` has reset, however high its last figure. Their
/// names as spokenReadout says them ("session", "week", "Fable", "Opus"), after the account's
/// name where the bar text shows several ("work session"). None without thresholds.
QStringList limitsNearFull(const BarReadout& readout, const BarSettings& settings,
                           const std::vector<int>& thresholds, Date now);

/// The figures of the bar text of `readout` in words, for screen readers, each after the name
/// of what it counts: "Session 42 percent, week 40 percent, Fable 3 percent, daily budget 20
/// percent", "unknown" for a figure not known; with several accounts shown, each account's after
/// its name ("Work: session 42 percent, week 40 percent; home: session 8 percent, week 12
/// percent"). Then, as sentences of their own, what the figures do not say: "Near the limit:
/// session." for `nearLimit` (limitsNearFull), and "Paused.", the standing problem ("Claude Code
/// not found."), "The last refresh failed." or "Updating." as the readout's state says.
QString spokenReadout(const BarReadout& readout, const BarSettings& settings,
                      const QStringList& nearLimit, Date now);

} // namespace meterling
