#pragma once

#include "platform/AppWatcher.h"

namespace meterling {

/// The Claude applications as the application watcher knows them, under the identifier
/// claudeDesktopIdentifier: the Claude desktop application as packaged for Linux (a process or
/// executable named claude-desktop, one in a claude-desktop folder, or Electron running a file
/// from one; not its helpers started with --type=...), and an interactive Claude Code session (a
/// process named claude, claude.exe, or node running @anthropic-ai/claude-code), but not a
/// Claude Code asked for usage, whether by us (its parent runs our executable) or by another
/// Meterling (by its arguments).
KnownApplication claudeApplication();

} // namespace meterling
