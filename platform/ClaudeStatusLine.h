#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace meterling {

/// Meterling's entry in Claude Code's status line, which lives in the settings of each Claude
/// Code configuration folder.
class ClaudeStatusLine {
public:
    virtual ~ClaudeStatusLine() = default;
    /// Whether the settings of every folder of `configDirs` (an empty one: the default folder)
    /// show Meterling in Claude Code's status line.
    virtual bool shown(const QStringList& configDirs) = 0;
    /// Adds (`on`) or removes the entry in the settings of each folder of `configDirs`; why not,
    /// as one sentence, where that could not be done (a status line of the user's own, a
    /// settings file that is not JSON, …).
    virtual std::optional<QString> show(const QStringList& configDirs, bool on) = 0;
};

/// The Claude Code configuration folders of the user that hold a login.
class ClaudeLogins {
public:
    virtual ~ClaudeLogins() = default;
    /// The folders `.claude*` directly under the home folder that hold a login, sorted.
    virtual QStringList loginFolders() = 0;
};

} // namespace meterling
