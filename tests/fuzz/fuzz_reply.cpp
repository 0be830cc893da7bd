// libFuzzer target: any output line of the tool goes through the reply parser and the
// readouts without a crash, a sanitizer report or a hang, and no text the parser keeps holds a
// control character or a bidirectional control.
#include "claude/Reply.h"
#include "usage/Readout.h"
#include "usage/UsageJson.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

// The characters no text from the answer may bring to a view, listed here apart from the
// parser's own rule.
bool printable(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || u == 0x200e || u == 0x200f ||
            (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto result = meterling::parseReply(line);
    if (result && result->usage()) {
        const meterling::Usage& usage = *result->usage();
        for (const meterling::NamedLimit& other : usage.others) {
            if (!printable(other.name))
                __builtin_trap();
        }
        if ((usage.plan && !printable(*usage.plan)) ||
            (usage.extraUsage && usage.extraUsage->currency &&
             !printable(*usage.extraUsage->currency)))
            __builtin_trap();
        const meterling::Date now{1'750'000'000.0};
        (void)meterling::barText(result->usage(), meterling::BarSettings{true, true, true}, now);
        for (const QString& shown : meterling::readoutLines(
                 result->usage(), meterling::RefreshStatus{}, now, QLocale::c())) {
            if (!printable(shown))
                __builtin_trap();
        }
        // What the store keeps of it reads back as the same reading.
        if (meterling::usageFromJson(meterling::usageJson(usage)) != result->usage())
            __builtin_trap();
    }
    return 0;
}
