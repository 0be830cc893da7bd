// libFuzzer target: any status-line input goes through the reader, the completion from a
// stored reading and the printed line without a crash, a sanitizer report or a hang.
#include "claude/StatusLineInput.h"
#include "usage/Outcome.h"
#include "usage/StatusLine.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const meterling::Date now{1'750'000'000.0};
    const auto partial = meterling::statusLineUsage(input, now);
    const meterling::Outcome stored{
        meterling::UsageResult::ok(meterling::Usage{meterling::Limit{20, meterling::Date{1e12}},
                                                    std::nullopt, std::nullopt}),
        meterling::Date{now.secondsSince1970 - 60}};
    const auto completed =
        meterling::completedReading(partial.value_or(meterling::Usage{}), now, stored);
    (void)meterling::statusLineText(completed ? completed->result.usage() : partial,
                                    meterling::BarSettings{}, now, true);
    return 0;
}
