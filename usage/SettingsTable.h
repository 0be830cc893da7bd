#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <string_view>
#include <tuple>

namespace meterling {

/// A Boolean setting: its key in the settings store and the value it reads as when the store
/// holds nothing usable under it.
struct BoolSetting {
    const char* key;
    bool fallback;
    /// The key as text.
    QString name() const { return QString::fromLatin1(key); }
    /// The same setting: the same key and fallback.
    friend bool operator==(const BoolSetting& a, const BoolSetting& b) {
        return std::string_view(a.key) == std::string_view(b.key) && a.fallback == b.fallback;
    }
};

/// A whole-number setting with the range it is held to when it is read.
struct IntSetting {
    const char* key;
    std::int64_t fallback;
    std::int64_t min;
    std::int64_t max;
    /// The key as text.
    QString name() const { return QString::fromLatin1(key); }
    /// `value` held between min and max.
    constexpr std::int64_t clamp(std::int64_t value) const {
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

/// One value the user can choose for "interval" (in the status menu), with its title.
struct IntervalChoice {
    std::int64_t seconds;
    const char* title;
};

/// Every setting Meterling reads, in one place: keys, fallbacks and ranges.
namespace setting {
/// How often to refresh, in seconds, held between one minute and one day.
inline constexpr IntSetting interval{"interval", 150, 60, 24 * 60 * 60};

/// The values the status menu offers for "interval", in its order; others can be stored by hand.
inline constexpr IntervalChoice intervalChoices[] = {
    {150, "150 seconds"},
    {300, "5 minutes"},
    {600, "10 minutes"},
};
static_assert(interval.clamp(intervalChoices[0].seconds) == intervalChoices[0].seconds &&
              interval.clamp(intervalChoices[2].seconds) == intervalChoices[2].seconds);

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

/// The full path of Claude Code's `claude`, the only place it is looked for when set; unset or
/// empty: the standard places and the PATH.
inline constexpr TextSetting claudePath{"claudePath", nullptr};

/// How often Claude Code is asked what uses the limits (a scan of its transcripts of the last
/// seven days), at most, per account, in seconds; 0 never asks.
inline constexpr IntSetting behaviorsInterval{"behaviorsInterval", 60 * 60, 0, 7 * 24 * 60 * 60};

/// Every setting above, once: what the fallbacks are registered from.
inline constexpr std::tuple all{interval,        showFable,     showBudget, showOtherLimit,
                                onlyWhileClaude, watchBundleID, accounts,   panelAccount,
                                notify,          notifyAt,      claudePath, behaviorsInterval};
} // namespace setting

/// The fallbacks of every setting of setting::all that has one, as every settings store
/// registers them when it is made (and never writes them).
QVariantMap registeredDefaults();

} // namespace meterling
