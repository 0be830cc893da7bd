#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

namespace meterling {

/// The tray icon's picture, `size` x `size` pixels: the session percent as digits on a dark disc
/// inside a ring filled to that percent (blue, orange from 75, red from 90), or "–" with an empty
/// ring when the figure is unknown. Figures outside 0..100 are drawn as 0 or 100; the exact text
/// is in the tooltip. `dimmed` draws it grey and faded. `attention` adds a warning sign, a
/// triangle with "!" over the lower right corner, which reaches into the corner the round
/// picture leaves empty: a shape that says "near a limit" without its colour.
QImage trayIconImage(std::optional<std::int64_t> session, bool dimmed, int size,
                     bool attention = false);

/// The tray icon, with pictures from 16 to 64 pixels so that it stays crisp at any panel size
/// and device pixel ratio.
QIcon trayIcon(std::optional<std::int64_t> session, bool dimmed, bool attention = false);

} // namespace meterling
