#pragma once

#include "platform/FileProbe.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <optional>
#include <vector>

namespace meterling {

/// One place Claude Code's `claude` is looked for.
struct ToolPlace {
    enum class Kind {
        file,         ///< `path` itself
        nodeVersions, ///< `<path>/<version>/<suffix>` for each Node.js version in the folder
                      ///< `path`, the newest first (newestVersionsFirst)
        npmConfig,    ///< `<prefix>/bin/claude` for the `prefix` that npm's configuration file
                      ///< `path` sets (npmPrefix), if it sets one
    };

    Kind kind = Kind::file;
    QByteArray path;
    /// For nodeVersions: the tool's path within one version's folder.
    QByteArray suffix = {};
    /// How the place is named to the user when the tool is not found ("~/.local/bin/claude");
    /// places named alike are named once. Empty for npmConfig, named by the prefix it sets.
    QString shown = {};
    /// The tool found here is started with its own folder first on its PATH, so that the
    /// Node.js installed beside it (nvm, fnm, Homebrew, a folder of the PATH) runs it.
    bool ownFolderFirst = false;

    friend bool operator==(const ToolPlace&, const ToolPlace&) = default;
};

/// `path` as it is shown to the user: under `home`, with "~" for the home folder
/// ("~/.local/bin/claude").
QString shownPath(const QByteArray& path, const QByteArray& home);

/// The places the tool is looked for, in order, for the home folder `home` (without a trailing
/// slash) and the search path `pathVariable` (the text of PATH). First the three fixed ones:
/// ~/.local/bin/claude, /opt/homebrew/bin/claude, /usr/local/bin/claude. Then where Node.js
/// version managers and installers put it in their default folders: nvm
/// (~/.nvm/versions/node/<version>/bin), fnm (~/.local/share/fnm and ~/.fnm,
/// node-versions/<version>/installation/bin), volta (~/.volta/bin), the npm user prefix
/// ~/.npm-global/bin, the `prefix` set in ~/.npmrc, Homebrew on Linux
/// (/home/linuxbrew/.linuxbrew/bin, ~/.linuxbrew/bin) and Claude Code's older local install
/// (~/.claude/local/claude). Last `<folder>/claude` for each folder of `pathVariable`, in its
/// order; relative and empty entries are left out. Nothing here depends on the environment but
/// through the two arguments. Pure.
std::vector<ToolPlace> toolPlaces(const QByteArray& home, const QByteArray& pathVariable);

/// The names among `entries` that are Node.js versions ("v20.3.0", also without the "v"), the
/// newest first by their numbers (v10 before v9), then by name; other names are left out. Pure.
QByteArrayList newestVersionsFirst(const QByteArrayList& entries);

/// The `prefix` that the npm configuration text `text` (an .npmrc file) sets, the last one
/// where it is set twice; as npm reads it, a leading "~/" and "${HOME}" stand for `home`, and
/// quotes around the value are dropped. None when it sets none, or one that is not a full path
/// (also one naming another variable). Pure.
std::optional<QByteArray> npmPrefix(const QByteArray& text, const QByteArray& home);

/// What looking for the tool found.
struct ToolLookup {
    /// The executable to start; empty when none was found.
    QByteArray program;
    /// Start it with its own folder first on PATH (see ToolPlace::ownFolderFirst).
    bool ownFolderFirst = false;
    /// Where it was looked for, or why the configured path cannot be used: for the user, when
    /// nothing was found.
    ToolSearch search;
};

/// Looks in `places` in order and takes the first executable file: a folder is listed and a
/// file read only when its place is reached, and nothing is looked at after the first hit; a
/// path met twice is looked at once. `home` stands for "~" in the npm configuration.
ToolLookup findTool(const std::vector<ToolPlace>& places, const QByteArray& home,
                    const FileProbe& files);

/// Looks for the tool at `claudePath` alone, the value of the "claudePath" setting: a path that
/// is not a full one, or not an executable file, is a fault said in words (ToolSearch::fault).
ToolLookup findConfiguredTool(const QString& claudePath, const FileProbe& files);

} // namespace meterling
