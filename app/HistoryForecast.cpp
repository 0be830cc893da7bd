#include "app/HistoryForecast.h"

namespace meterling {

Forecast forecastFromHistory(History& history, const QString& account, const Usage& usage,
                             Date at) {
    // The forecast must not depend on the order in which a reading is stored and applied.
    return forecast(history.readings(Date{at.secondsSince1970 - paceLookbackSeconds}, at, account),
                    readingOf(at, usage));
}

} // namespace meterling
