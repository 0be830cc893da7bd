#include "app/HistoryForecast.h"

namespace meterling {

Forecast forecastFromHistory(History& history, const Account& account, const Usage& usage,
                             Date at) {
    const std::optional<QString> stored = account.storedName();
    // The forecast must not depend on the order in which a reading is stored and applied.
    return forecast(
        stored ? history.readings(Date{at.secondsSince1970 - paceLookbackSeconds}, at, *stored)
               : std::vector<Reading>(),
        readingOf(at, usage));
}

} // namespace meterling
