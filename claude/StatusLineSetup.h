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

/// Whether Claude Code runs Meterling's status line from the settings file at `path`: its
/// status line, read as Claude Code reads it (past a UTF-8 byte-order mark; of several
/// `statusLine` members, the last), is Meterling's and runs a program that is there.
bool showsMeterlingStatusLine(const QString& path);

/// Adds (`on`) or removes Meterling's `statusLine` entry (running `command`) in the Claude Code
/// settings file at `path`, where Claude Code reads it (see showsMeterlingStatusLine). Never
/// overwrites a status line the user set up; replaces a null one (which makes Claude Code ignore
/// the file) and one of Meterling's whose program is no longer there; "off" removes every one of
/// Meterling's. Edits the text rather than writing the object anew, so that every other member
/// stays byte for byte and in order (a byte-order mark too), and writes nothing but text that
/// reads back as the file's object with just that change. Refuses a file that is not a JSON
/// object (left as it is), makes the file when it is not there (its folder must be), and
/// replaces it atomically after copying the previous one to `<path>.bak`.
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
