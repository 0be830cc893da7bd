#pragma once

#include <QString>

namespace meterling {

/// `text` from outside (Claude Code's answer, the stored readings, the file system) as any view
/// may show it: without C0 and C1 control characters (U+0000 to U+001F, U+007F to U+009F),
/// which a terminal obeys and XML forbids, and without the bidirectional controls (U+061C,
/// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which turn round the text after them. A
/// control that is white space (tab, line feed, carriage return, …) becomes a space, so that the
/// words it stood between stay apart; every other character is kept as it is.
QString printableText(const QString& text);

} // namespace meterling
