#pragma once

#include "platform/LoginItem.h"
#include "platform/linux/Procfs.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace meterling {

/// `arg` as one quoted argument of a desktop entry's Exec key, before the key's own string
/// escaping: in double quotes, with `"`, "`", `$` and `\` preceded by a backslash.
QString desktopExecQuoted(const QString& arg);

/// The Exec value (as written in the file) that starts `argv` exactly: each argument quoted,
/// then every backslash doubled (the string-value escape) and every `%` written as `%%`.
/// Empty when an argument holds a control character, which the file format cannot carry.
std::optional<QString> desktopExecValue(const QStringList& argv);

/// The command line a desktop entry uses to start the program at `path` with no arguments.
/// A path holding `%` is started through /bin/sh, because GLib looks up the program named in
/// Exec before expanding `%%` and would not find it.
QStringList desktopLaunchArgv(const QString& path);

/// An autostart entry's text, or why none can be written.
struct DesktopEntry {
    QString text;  ///< the whole file, when `error` is empty
    QString error; ///< why the entry cannot be written
};

/// Meterling's autostart entry that starts the program at `path`; an error when the path is not
/// absolute or holds a control character.
DesktopEntry autostartEntry(const QString& path);

/// Whether a desktop entry's text switches the entry off: Hidden is true (written "true", or
/// "1" as GLib also reads it) in its [Desktop Entry] group. Keys of other groups and comment
/// lines do not count; of repeated keys the last one does.
bool desktopEntryHidden(const QByteArray& text);

/// Launch at login through the XDG autostart folder: enabled means that Meterling's entry,
/// `<appId>.desktop`, is in the folder and not switched off with Hidden=true. Desktops have no
/// approval step, so `requiresApproval` and `notFound` never occur.
class XdgAutostart : public LoginItem {
public:
    /// Manages the entry in `folder`, starting `executable` at login.
    explicit XdgAutostart(QString folder = defaultFolder(), QString executable = ownExecutable());

    /// `autostart` in xdgConfigHome() (~/.config/autostart when XDG_CONFIG_HOME is unset, empty
    /// or relative).
    static QString defaultFolder();
    /// The full path of Meterling's entry in the folder.
    QString entryPath() const;

    /// `enabled` when the entry is in the folder and not hidden (an entry that cannot be read
    /// counts as not hidden), else `notRegistered`.
    Status status() override;
    /// Writes the entry atomically (a temporary file renamed over it, so a hidden entry becomes
    /// a plain one), creating the folder.
    std::optional<QString> registerApp() override;
    /// Removes the entry; an entry already absent is success.
    std::optional<QString> unregisterApp() override;
    /// Does nothing: autostart entries need no approval on Linux desktops.
    void openSystemSettingsLoginItems() override {}

private:
    QString folder_;
    QString executable_;
};

} // namespace meterling
