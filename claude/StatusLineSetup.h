#pragma once

#include "platform/ClaudeStatusLine.h"

#include <QString>
#include <QStringList>

namespace meterling {

/// The settings file of a Claude Code configuration folder: `<dir>/settings.json`.
QString claudeSettingsPath(const QString& configDir);

/// The command that Claude Code runs for Meterling's status line: `program`, quoted for a shell,
/// and --statusline.
QString statusLineCommand(const QString& program);

/// Whether a `statusLine` command is Meterling's: a program named meterling given
/// --statusline and nothing else.
bool isMeterlingStatusLine(const QString& command);

/// What a change of a settings file came to.
struct StatusLineChange {
    /// Whether the file now says what was asked (also when it already did).
    bool done = false;
    /// One sentence for the user: what was done, or why not.
    QString message;
};

/// Whether the settings file at `path` holds Meterling's status line.
bool showsMeterlingStatusLine(const QString& path);

/// Adds (`on`) or removes Meterling's `statusLine` entry (running `command`) in the Claude Code
/// settings file at `path`. Never overwrites a status line the user set up, keeps every other
/// member byte for byte and in order, refuses a file that is not a JSON object (left as it is),
/// makes the file when it is not there (its folder must be), and replaces it atomically after
/// copying the previous one to `<path>.bak`.
StatusLineChange setMeterlingStatusLine(const QString& path, bool on, const QString& command);

/// Meterling's status line in the settings of Claude Code configuration folders, running
/// `program`.
class ClaudeSettingsStatusLine final : public ClaudeStatusLine {
public:
    explicit ClaudeSettingsStatusLine(QString program) : program_(std::move(program)) {}
    bool shown(const QStringList& configDirs) override;
    std::optional<QString> show(const QStringList& configDirs, bool on) override;

private:
    QString program_;
};

/// The folders `.claude*` under `home` that hold a Claude Code login (`.credentials.json`),
/// sorted.
QStringList claudeLoginFolders(const QString& home);

/// The Claude Code logins under the user's home folder.
class ClaudeLoginFolders final : public ClaudeLogins {
public:
    QStringList loginFolders() override;
};

} // namespace meterling
