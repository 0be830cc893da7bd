/*
 * Converts amounts counted in a currency's minor unit into major-unit figures. The digit count
 * from minorUnitDigits serves both as the power of ten to divide by and as the number of decimals
 * to print, so the two cannot drift apart.
 */
#include "usage/Currency.h"

#include <QStringView>
#include <cmath>

namespace meterling {

int minorUnitDigits(const std::optional<QString>& code) {
    if (!code)
        return 2;
    // ISO 4217's list of minor units; every currency not named here has two decimals.
    static const QStringView none[] = {u"BIF", u"CLP", u"DJF", u"GNF", u"ISK", u"JPY",
                                       u"KMF", u"KRW", u"PYG", u"RWF", u"UGX", u"UYI",
                                       u"VND", u"VUV", u"XAF", u"XOF", u"XPF"};
    static const QStringView three[] = {u"BHD", u"IQD", u"JOD", u"KWD", u"LYD", u"OMR", u"TND"};
    static const QStringView four[] = {u"CLF", u"UYW"};
    // The comparison is exact, so a lower-case "jpy" matches no list and gets two digits.
    const auto among = [&code](const auto& list) {
        for (const QStringView one : list) {
            if (*code == one)
                return true;
        }
        return false;
    };
    if (among(none))
        return 0;
    if (among(three))
        return 3;
    if (among(four))
        return 4;
    return 2;
}

double majorUnits(double minorUnits, const std::optional<QString>& currency) {
    return minorUnits / std::pow(10.0, minorUnitDigits(currency));
}

QString amountText(double minorUnits, const std::optional<QString>& currency,
                   const QLocale& locale) {
    // For 1240 KWD the division by 1000 gives 1.24, and three decimals print it as 1.240.
    return locale.toString(majorUnits(minorUnits, currency), 'f', minorUnitDigits(currency));
}

} // namespace meterling
