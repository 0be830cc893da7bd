/*
 * Makes the bar text into UTF-8 for a terminal, wrapping the session figure in colour codes when
 * colour is wanted and its level is above normal.
 */
#include "usage/StatusLine.h"

#include "usage/Readout.h"

#include <cmath>

namespace meterling {

QByteArray statusLineText(const std::optional<Usage>& usage, const BarSettings& settings, Date now,
                          bool colour) {
    QString text = barText(usage, settings, now);
    if (colour && usage && usage->session) {
        const Level level = sessionLevel(usage->session->percent);
        if (level != Level::normal) {
            // 256-colour orange, and red; the figure follows "S " at the start of the text.
            const QString start = level == Level::critical ? QStringLiteral("\x1b[31m")
                                                           : QStringLiteral("\x1b[38;5;208m");
            const qsizetype figure = QString::number(usage->session->percent).size() + 1;
            // The reset goes in first, because inserting the start code would shift its position.
            // For 95 the figure spans three characters, the digits and one more: reset at 5, then
            // start at 2.
            text.insert(2 + figure, QStringLiteral("\x1b[0m"));
            text.insert(2, start);
        }
    }
    return text.toUtf8();
}

} // namespace meterling
