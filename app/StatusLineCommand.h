#pragma once

#include "platform/History.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/StoreWatch.h"

#include <QByteArray>

namespace meterling {

/// Reads Claude Code's status-line input from `fd` until its end, at most maxStatusLineInput
/// bytes and two seconds (a terminal gives nothing): the caller never waits for more. More than
/// the limit reads as nothing.
QByteArray readStatusLineInput(int fd);

/// Runs --statusline on `input`: the session and week figures it carries are a reading taken
/// now, stored as the shared outcome (completed from the stored one; see
/// OutcomeStore::storePartialReading) and announced through `watch`; without them, the newest
/// stored reading stands. The reading is the account's whose configuration folder
/// CLAUDE_CONFIG_DIR names (see accountOfFolder): for a folder Meterling does not follow, the
/// figures alone are shown and nothing is stored or read. Prints one line, the bar text (session
/// figure coloured unless NO_COLOR is set), or nothing when there is no reading. Starts no tool;
/// always returns 0, since Claude Code shows nothing for a failing command.
int runStatusLine(const QByteArray& input, Settings& settings, OutcomeStore& store,
                  StoreWatch& watch);

/// Runs --statusline-setup: adds (`on`) or removes Meterling's status line in the settings
/// file of each configured account's Claude Code configuration folder (the default one without
/// accounts), and says what it did. Returns 0 when every file says what was asked, 1 otherwise.
int runStatusLineSetup(bool on, const Settings& settings);

} // namespace meterling
