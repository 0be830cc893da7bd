/*
 * Filters a text one UTF-16 unit at a time, dropping or replacing control characters so that it
 * can be displayed.
 */
#include "usage/PrintableText.h"

namespace meterling {

namespace {

bool isControl(char16_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString printableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode())) {
            // Controls outside QChar's white space, such as U+0000 or U+001B, leave nothing
            // behind.
            if (c.isSpace())
                out += u' ';
        } else if (!isBidiControl(c.unicode())) {
            out += c;
        }
    }
    return out;
}

} // namespace meterling
