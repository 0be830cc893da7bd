#pragma once

#include "usage/Usage.h"

#include <QByteArray>
#include <optional>

namespace meterling {

/// The most of Claude Code's status-line input that is read: its JSON is a few kilobytes.
inline constexpr qsizetype maxStatusLineInput = 512 * 1024;

/// The session and week figures in Claude Code's status-line input (a JSON object whose
/// `rate_limits` holds `five_hour` and `seven_day`, each `{"used_percentage": 0-100,
/// "resets_at": seconds since 1970}`): a partial reading taken at `now`. A window whose reset
/// time has passed by `now` is left out (its figure belongs to a window that is over); a
/// percentage that is not a number is left out. None when no window is left, or the input is
/// not such an object.
std::optional<Usage> statusLineUsage(const QByteArray& input, Date now);

} // namespace meterling
