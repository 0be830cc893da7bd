#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>

namespace meterling {

/// A Boolean setting: its key in the settings store and the value it reads as when the store
/// holds nothing usable under it.
struct BoolSetting {
    const char* key;
    bool fallback;
    /// The key as text.
    QString name() const { return QString::fromLatin1(key); }
};

/// A whole-number setting with the range it is held to where it is used.
struct IntSetting {
    const char* key;
    std::int64_t fallback;
    std::int64_t min;
    std::int64_t max;
    /// The key as text.
    QString name() const { return QString::fromLatin1(key); }
    /// `value` held between min and max.
    std::int64_t clamp(std::int64_t value) const {
        return value < min ? min : value > max ? max : value;
    }
};

/// A text setting; a null fallback means none is registered, so an unset key reads as absent.
struct TextSetting {
    const char* key;
    const char* fallback;
    /// The key as text.
    QString name() const { return QString::fromLatin1(key); }
};

/// Every setting Meterling reads, in one place: keys, fallbacks and ranges.
namespace setting {
/// How often to refresh, in seconds; the timer holds it between one minute and one day.
inline constexpr IntSetting interval{"interval", 150, 60, 24 * 60 * 60};
/// Show the "F" figure in the bar text.
inline constexpr BoolSetting showFable{"showFable", true};
/// Show the "L" daily budget in the bar text.
inline constexpr BoolSetting showBudget{"showBudget", true};
/// Show the highest other weekly limit (Opus, Sonnet, …) in the bar text when it is above the
/// week's figure.
inline constexpr BoolSetting showOtherLimit{"showOtherLimit", false};
/// Refresh only while the watched Claude application runs.
inline constexpr BoolSetting onlyWhileClaude{"onlyWhileClaude", true};
/// Which application counts as Claude; unset or empty means the Claude desktop application.
inline constexpr TextSetting watchBundleID{"watchBundleID", nullptr};
/// The Claude accounts, each a name and a Claude Code configuration folder, as JSON (see
/// parseAccounts); unset or empty: the default account alone, with no name shown.
inline constexpr TextSetting accounts{"accounts", nullptr};
/// Which account the bar text shows when there are several: its name, or empty for all.
inline constexpr TextSetting panelAccount{"panelAccount", nullptr};
/// Give desktop notifications near the limits, at their resets and when a problem begins.
inline constexpr BoolSetting notify{"notify", true};
/// The percents of a limit at which to notify, as a list such as "80,95" (see parseNotifyAt);
/// empty means none.
inline constexpr TextSetting notifyAt{"notifyAt", "80,95"};
} // namespace setting

/// The fallbacks of every setting that has one, as registered with the settings store (which
/// never writes them).
QVariantMap registeredDefaults();

} // namespace meterling
