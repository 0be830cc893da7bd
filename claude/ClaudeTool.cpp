#include "claude/ClaudeTool.h"

#include <QDir>
#include <QFileInfo>

namespace meterling {

QStringList usageRequestArguments() {
    return {QStringLiteral("-p"),
            QStringLiteral("--input-format"),
            QStringLiteral("stream-json"),
            QStringLiteral("--output-format"),
            QStringLiteral("stream-json"),
            QStringLiteral("--verbose"),
            QStringLiteral("--no-session-persistence"),
            QStringLiteral("--strict-mcp-config"),
            QStringLiteral("--setting-sources"),
            QString()};
}

namespace {

// Sent as these exact bytes: key order and the absence of whitespace matter to nobody but the
// tool, and a JSON writer would promise neither.
constexpr char usageLine[] =
    R"({"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}})"
    "\n";
static_assert(sizeof usageLine - 1 == 100);
constexpr char behaviorsLine[] =
    R"({"type":"control_request","request_id":"2","request":{"subtype":"get_usage"}})"
    "\n";

} // namespace

QByteArray usageRequestLine() {
    return QByteArray(usageLine, sizeof usageLine - 1);
}

QByteArray behaviorsRequestLine() {
    return QByteArray(behaviorsLine, sizeof behaviorsLine - 1);
}

bool asksForUsage(const QStringList& argv) {
    // "-p --input-format stream-json" is what sets a usage request apart from an interactive
    // session; the rest may be cut or reordered by an interpreter's own arguments.
    const QStringList head = usageRequestArguments().mid(0, 3);
    for (qsizetype i = 1; i + head.size() <= argv.size(); ++i) {
        if (argv.mid(i, head.size()) == head)
            return true;
    }
    return false;
}

QString defaultClaudeConfigDir() {
    return QDir::homePath() + QStringLiteral("/.claude");
}

std::optional<QString> environmentClaudeConfigDir() {
    const QString configured = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    return configured.isEmpty() ? std::nullopt : std::optional(configured);
}

QString claudeConfigDir(const QString& dir) {
    return dir.isEmpty() ? environmentClaudeConfigDir().value_or(defaultClaudeConfigDir()) : dir;
}

bool holdsClaudeLogin(const QString& dir) {
    return QFileInfo(dir + QStringLiteral("/.credentials.json")).isFile();
}

} // namespace meterling
