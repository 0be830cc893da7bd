// libFuzzer target: any output line of the tool goes through the reply parser and the
// readouts without a crash, a sanitizer report or a hang.
#include "claude/Reply.h"
#include "usage/Readout.h"
#include "usage/UsageJson.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto result = meterling::parseReply(line);
    if (result && result->usage()) {
        const meterling::Date now{1'750'000'000.0};
        (void)meterling::barText(result->usage(), meterling::BarSettings{true, true, true}, now);
        (void)meterling::readoutLines(result->usage(), meterling::RefreshStatus{}, now,
                                      QLocale::c());
        // What the store keeps of it reads back as the same reading.
        if (meterling::usageFromJson(meterling::usageJson(*result->usage())) != result->usage())
            __builtin_trap();
    }
    return 0;
}
