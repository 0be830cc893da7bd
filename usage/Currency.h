#pragma once

#include <QLocale>
#include <QString>
#include <optional>

namespace meterling {

/// The number of digits of the minor unit of the currency `code` (ISO 4217, upper case): 0 for
/// currencies without one (JPY, KRW, …), 3 for BHD, IQD, JOD, KWD, LYD, OMR and TND, 4 for CLF
/// and UYW, and 2 for every other code and for none.
int minorUnitDigits(const std::optional<QString>& code);

/// An amount given in minor units of `currency` (cents for USD) in its major unit: 1240 USD
/// cents are 12.4 dollars, 1240 yen stay 1240.
double majorUnits(double minorUnits, const std::optional<QString>& currency);

/// An amount given in minor units of `currency` as the major-unit figure a person reads, with
/// the currency's number of decimals in the locale's number format: 1240 USD is "12.40" (and
/// "12,40" in German), 1240 JPY "1,240", 1240 KWD "1.240".
QString amountText(double minorUnits, const std::optional<QString>& currency,
                   const QLocale& locale);

} // namespace meterling
