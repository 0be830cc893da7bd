// libFuzzer target: reset times of every shape - text, or a number from raw bytes - give an
// instant or none, and the spans and budgets built on them never misbehave.
#include "claude/Reply.h"
#include "usage/Readout.h"

#include <QJsonValue>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    QJsonValue value;
    if (data[0] == 'n' && size >= 1 + sizeof(double)) {
        double number = 0;
        std::memcpy(&number, data + 1, sizeof number);
        value = QJsonValue(number);
    } else {
        value = QJsonValue(QString::fromUtf8(reinterpret_cast<const char*>(data) + 1,
                                             static_cast<qsizetype>(size - 1)));
    }
    const auto date = meterling::parseDate(value);
    if (date) {
        const meterling::Date now{1'750'000'000.0};
        (void)meterling::span(*date - now);
        for (std::int64_t week : {INT64_MIN, std::int64_t{-20}, std::int64_t{40}, INT64_MAX})
            (void)meterling::dailyBudget(week, date, now);
    }
    return 0;
}
