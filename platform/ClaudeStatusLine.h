#pragma once

#include <QString>
#include <optional>

namespace meterling {

/// Meterling's entry in Claude Code's status line, which lives in Claude Code's settings.
class ClaudeStatusLine {
public:
    virtual ~ClaudeStatusLine() = default;
    /// Whether Claude Code's settings show Meterling in its status line.
    virtual bool shown() = 0;
    /// Adds (`on`) or removes the entry; why not, as one sentence, when that could not be done
    /// (a status line of the user's own, a settings file that is not JSON, …).
    virtual std::optional<QString> show(bool on) = 0;
};

} // namespace meterling
