/*
 * Turns a log format into text in one pass, copying the literal runs between placeholders as UTF-8
 * and putting each argument's text in place of its placeholder.
 */
#include "platform/Log.h"

#include <cstring>

namespace meterling {

namespace {

struct Placeholder {
    const char* text;
    std::size_t length;
};

// Each length must equal its text's character count, as the scan compares and skips that many. The
// bool entry must stay at index 2, which renderLogFormat tests by address.
constexpr Placeholder placeholders[] = {
    {"%{public}s", 10},
    {"%{public}d", 10},
    {"%{bool,public}d", 15},
};

// The argument's own type decides, so text ignores `asBool`; without it, true gives "1".
QString argText(const LogArg& arg, bool asBool) {
    if (const auto* text = std::get_if<QString>(&arg))
        return *text;
    if (const auto* flag = std::get_if<bool>(&arg))
        return asBool ? QString::fromLatin1(*flag ? "true" : "false") : QString::number(*flag);
    const int number = std::get<int>(arg);
    if (asBool)
        return QString::fromLatin1(number != 0 ? "true" : "false");
    return QString::number(number);
}

} // namespace

QString renderLogFormat(const char* format, const std::vector<LogArg>& args) {
    QString out;
    std::size_t next = 0;
    const char* p = format;
    const char* literal = p;
    auto flushLiteral = [&](const char* end) {
        out += QString::fromUtf8(literal, static_cast<qsizetype>(end - literal));
    };
    while (*p != '\0') {
        const Placeholder* match = nullptr;
        if (*p == '%') {
            for (const auto& candidate : placeholders) {
                if (std::strncmp(p, candidate.text, candidate.length) == 0) {
                    match = &candidate;
                    break;
                }
            }
        }
        // `literal` stays put here, so the skipped characters go out with the next flush.
        if (match == nullptr || next >= args.size()) {
            p += match != nullptr ? match->length : 1;
            continue;
        }
        flushLiteral(p);
        out += argText(args[next++], match == &placeholders[2]);
        p += match->length;
        literal = p;
    }
    flushLiteral(p);
    return out;
}

} // namespace meterling
