#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace meterling {

/// The identifier of the Claude desktop application: what is watched unless "watchBundleID"
/// names another application.
inline constexpr const char* claudeDesktopIdentifier = "com.anthropic.claudefordesktop";

/// The arguments, after the program's name, with which the Claude Code tool is asked for usage:
/// print mode reading and writing stream-json, nothing persisted, no MCP servers, no setting
/// sources (the last argument is an empty text).
QStringList usageRequestArguments();

/// The request line (with its line feed) that asks the tool for the usage figures alone: its
/// scan of the local transcripts skipped ("skip_behaviors"), request id "1".
QByteArray usageRequestLine();

/// The request id of behaviorsRequestLine, which its answer carries.
inline constexpr char behaviorsRequestId[] = "2";

/// The request line (with its line feed) that asks the tool, after usageRequestLine on the same
/// process, for the usage with its account of what uses the limits: the scan of the local
/// transcripts of the last seven days that usageRequestLine skips.
QByteArray behaviorsRequestLine();

/// Whether the command line `argv` (program first) is one that asks the tool for usage as
/// usageRequestArguments does, also behind an interpreter such as `node cli.js -p ...`.
bool asksForUsage(const QStringList& argv);

/// The tool's own configuration folder, ~/.claude: the one it uses when it is started without
/// CLAUDE_CONFIG_DIR, as every fetch of the default account starts it.
QString defaultClaudeConfigDir();

/// The configuration folder this process was started for: the one its CLAUDE_CONFIG_DIR names,
/// as a Claude Code session started with it hands it on; none when it is unset or empty.
std::optional<QString> environmentClaudeConfigDir();

/// The Claude Code configuration folder whose settings file `dir` stands for: itself, or for an
/// empty one environmentClaudeConfigDir(), else the tool's own.
QString claudeConfigDir(const QString& dir);

/// Whether the configuration folder `dir` holds a Claude Code login: the tool keeps it in
/// `<dir>/.credentials.json` on Linux.
bool holdsClaudeLogin(const QString& dir);

} // namespace meterling
