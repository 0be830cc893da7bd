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

/// The user's Claude Code configuration folder: $CLAUDE_CONFIG_DIR, else ~/.claude.
QString defaultClaudeConfigDir();

/// The Claude Code configuration folder `dir` stands for: itself, or for an empty one the
/// default folder.
QString claudeConfigDir(const QString& dir);

/// Whether the configuration folder `dir` holds a Claude Code login: the tool keeps it in
/// `<dir>/.credentials.json` on Linux.
bool holdsClaudeLogin(const QString& dir);

} // namespace meterling
