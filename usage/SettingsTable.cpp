/*
 * Turns constants of the settings table into a map from key to fallback, so keys and values are
 * changed there.
 */
#include "usage/SettingsTable.h"

namespace meterling {

QVariantMap registeredDefaults() {
    // std::int64_t is long on some platforms, which QVariant has no exact constructor for, so the
    // interval is stored explicitly as qint64.
    return {
        {setting::interval.name(), QVariant::fromValue<qint64>(setting::interval.fallback)},
        {setting::showFable.name(), setting::showFable.fallback},
        {setting::showBudget.name(), setting::showBudget.fallback},
        {setting::showOtherLimit.name(), setting::showOtherLimit.fallback},
        {setting::onlyWhileClaude.name(), setting::onlyWhileClaude.fallback},
        {setting::notify.name(), setting::notify.fallback},
        {setting::notifyAt.name(), QString::fromLatin1(setting::notifyAt.fallback)},
    };
}

} // namespace meterling
