#include "usage/SettingsTable.h"

namespace meterling {

namespace {

void addFallback(QVariantMap& fallbacks, const BoolSetting& setting) {
    fallbacks.insert(setting.name(), setting.fallback);
}

void addFallback(QVariantMap& fallbacks, const IntSetting& setting) {
    fallbacks.insert(setting.name(), QVariant::fromValue<qint64>(setting.fallback));
}

void addFallback(QVariantMap& fallbacks, const TextSetting& setting) {
    if (setting.fallback != nullptr)
        fallbacks.insert(setting.name(), QString::fromLatin1(setting.fallback));
}

} // namespace

QVariantMap registeredDefaults() {
    QVariantMap fallbacks;
    std::apply([&fallbacks](const auto&... each) { (addFallback(fallbacks, each), ...); },
               setting::all);
    return fallbacks;
}

} // namespace meterling
