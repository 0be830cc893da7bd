#pragma once

#include "usage/Behaviors.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace meterling {

/// The member names that set one JSON form of a behaviors report apart from another; every
/// other member ("day", "week", "behaviors", "key", "count", "recommendations", "title",
/// "detail", "agents", "skills", "plugins", "name") is named alike in all of them.
struct BehaviorsNames {
    /// Of a window: its requests, its sessions and its list of MCP servers.
    const char* requestCount;
    const char* sessionCount;
    const char* mcpServers;
    /// Of each entry: its share.
    const char* share;
};

/// Meterling's own form: the store and the JSON readout.
inline constexpr BehaviorsNames meterlingBehaviorsNames{"requestCount", "sessionCount",
                                                        "mcpServers", "percent"};

/// Reads a behaviors object, {"day": {…}, "week": {…}}, named as `names` says. Every member may
/// be missing, and one of another kind counts as missing: a window that is not an object, a
/// count that is not a whole number from 0 to 2^53 (a fraction is cut), an entry whose share is
/// not a number from 0 to 100 or whose key, name or title is not a text. Such an entry is left
/// out (a recommendation keeps its title without its share), and so is everything past the
/// first behaviorsBounds::listEntries of a list. Texts lose their control and bidirectional
/// formatting characters (white space among them becomes a space), runs of spaces become one,
/// and texts longer than their bound are cut, ending in "…"; one left empty is missing.
/// Behaviors and named sources come largest share first (equals in their order). None when
/// `value` is not an object or neither window can be read.
std::optional<Behaviors> behaviorsFromJson(const QJsonValue& value, const BehaviorsNames& names);

/// `behaviors` in Meterling's form: "day" and "week" (null when missing), each with
/// "requestCount", "sessionCount" (null when not known), "behaviors" ({"key", "name" (the key
/// in words, behaviorWords), "percent", "count"}), "recommendations" ({"key", "percent",
/// "title", "detail"}), "agents", "skills", "plugins" and "mcpServers" ({"name", "percent"}).
/// What behaviorsFromJson reads back unchanged.
QJsonObject behaviorsJson(const Behaviors& behaviors);

} // namespace meterling
