#pragma once

#include <QStringList>

namespace meterling {

/// The identifier of the Claude desktop application: what is watched unless "watchBundleID"
/// names another application.
inline constexpr const char* claudeDesktopIdentifier = "com.anthropic.claudefordesktop";

/// The arguments, after the program's name, with which the Claude Code tool is asked for usage:
/// print mode reading and writing stream-json, nothing persisted, no MCP servers, no setting
/// sources (the last argument is an empty text).
QStringList usageRequestArguments();

/// Whether the command line `argv` (program first) is one that asks the tool for usage as
/// usageRequestArguments does, also behind an interpreter such as `node cli.js -p ...`.
bool asksForUsage(const QStringList& argv);

} // namespace meterling
