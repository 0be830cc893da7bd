#pragma once

#include <QIcon>
#include <QPixmap>

namespace meterling {

/// The application icon from the images built into the program (48, 128 and 256 pixels), or
/// the drawn gauge when those images are missing.
QIcon appIcon();

/// The application's gauge glyph drawn at `size` by `size` pixels on a transparent background.
QPixmap drawnAppIcon(int size);

} // namespace meterling
