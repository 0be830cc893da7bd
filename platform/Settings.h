#pragma once

#include "usage/SettingsTable.h"

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>

namespace meterling {

/// The user's settings store. Reads see every earlier write at once. Every implementation is
/// made with the fallbacks of the settings table (registeredDefaults()) registered.
class Settings {
public:
    virtual ~Settings() = default;
    /// Sets fallback values for keys that hold nothing usable; writes nothing to the store.
    virtual void registerDefaults(const QVariantMap& defaults) = 0;
    /// The Boolean under `key`, else the registered default, else false.
    virtual bool boolForKey(const QString& key) const = 0;
    /// The integer under `key`, else the registered default, else 0.
    virtual std::int64_t integerForKey(const QString& key) const = 0;
    /// The text under `key`, else the registered default; absent when neither is usable as text.
    virtual std::optional<QString> stringForKey(const QString& key) const = 0;
    /// Stores a Boolean under `key`.
    virtual void setBool(const QString& key, bool value) = 0;
    /// Stores an integer under `key`.
    virtual void setInteger(const QString& key, std::int64_t value) = 0;
    /// Stores a text under `key`.
    virtual void setString(const QString& key, const QString& value) = 0;
    /// From now on `changed` runs on the main thread, later, each time the stored settings may
    /// have changed: edited by hand or by another process (this one's writes too). Several
    /// changes close together may run it once. Replaces an earlier callback.
    virtual void follow(std::function<void()> changed) = 0;
};

/// A setting read from `settings` as the table types it; the fallback is the table's own, which
/// every store registers when it is made.
inline bool read(const Settings& settings, const BoolSetting& setting) {
    return settings.boolForKey(setting.name());
}
/// See read(const Settings&, const BoolSetting&); held to the setting's range, so that every
/// reader means the same by it.
inline std::int64_t read(const Settings& settings, const IntSetting& setting) {
    // Held in the integer domain, so that values beyond a double's exact range cannot matter.
    return setting.clamp(settings.integerForKey(setting.name()));
}
/// See read(const Settings&, const BoolSetting&); absent when nothing usable as text is there.
inline std::optional<QString> read(const Settings& settings, const TextSetting& setting) {
    return settings.stringForKey(setting.name());
}

/// Stores `value` under the table's key for `setting`.
inline void write(Settings& settings, const BoolSetting& setting, bool value) {
    settings.setBool(setting.name(), value);
}
/// See write(Settings&, const BoolSetting&, bool).
inline void write(Settings& settings, const IntSetting& setting, std::int64_t value) {
    settings.setInteger(setting.name(), value);
}
/// See write(Settings&, const BoolSetting&, bool).
inline void write(Settings& settings, const TextSetting& setting, const QString& value) {
    settings.setString(setting.name(), value);
}

} // namespace meterling
