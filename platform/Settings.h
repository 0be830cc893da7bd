#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace meterling {

/// The user's settings store. Reads see every earlier write at once.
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
};

} // namespace meterling
