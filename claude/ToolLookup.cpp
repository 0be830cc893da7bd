/*
 * Finds the `claude` executable, either by trying candidate places in order or by checking one
 * configured path. toolPlaces only builds the ordered list; findTool turns each place into
 * candidate paths, using newestVersionsFirst and npmPrefix, and does its disk access through the
 * FileProbe it is given. Paths stay bytes throughout and become QString only for messages. A
 * lookup ends with either a program or an account of the failure in `search`.
 */
#include "claude/ToolLookup.h"

#include "usage/SettingsTable.h"

#include <QFile>
#include <QSet>
#include <algorithm>

namespace meterling {

namespace {

// An .npmrc is a few lines; more than this is not read.
constexpr qsizetype npmConfigBytes = 64 * 1024;

// The root "/" keeps its slash, since an empty path would no longer be absolute.
QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The root already ends in a slash, so "/" and "claude" give "/claude" rather than "//claude".
QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder == "/" ? '/' + name : folder + '/' + name;
}

// A version's numbers ("v20.3.0" -> 20, 3, 0); none for a name that does not start with one.
std::optional<std::vector<quint64>> versionNumbers(const QByteArray& name) {
    // Reads groups of digits separated by dots and stops at the first thing that does not fit:
    // "v20.3.0-rc1" gives 20, 3, 0 and "v20." gives 20. An empty group or one too large for 64
    // bits fails to convert; if it is the first, as in "system", the name is no version.
    QByteArrayView rest(name);
    if (rest.startsWith('v'))
        rest = rest.sliced(1);
    std::vector<quint64> numbers;
    while (true) {
        qsizetype digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        bool ok = false;
        const quint64 number = rest.first(digits).toULongLong(&ok);
        if (!ok)
            return numbers.empty() ? std::nullopt : std::optional(numbers);
        numbers.push_back(number);
        rest = rest.sliced(digits);
        if (!rest.startsWith('.'))
            return numbers;
        rest = rest.sliced(1);
    }
}

QByteArray unquoted(const QByteArray& value) {
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

} // namespace

QString shownPath(const QByteArray& path, const QByteArray& home) {
    // Matching with the slash keeps /home/anna from being shown as lying under /home/ann. The
    // slash stays in the remainder, so /home/ann/.npmrc becomes ~/.npmrc.
    if (home.size() > 1 && path.startsWith(home + '/'))
        return QStringLiteral("~") + QFile::decodeName(path.sliced(home.size()));
    return QFile::decodeName(path);
}

std::vector<ToolPlace> toolPlaces(const QByteArray& home, const QByteArray& pathVariable) {
    std::vector<ToolPlace> places;
    const auto file = [&](const QByteArray& path, bool ownFolderFirst) {
        places.push_back({ToolPlace::Kind::file, path, {}, shownPath(path, home), ownFolderFirst});
    };
    const auto versions = [&](const QByteArray& folder, const QByteArray& suffix) {
        places.push_back({ToolPlace::Kind::nodeVersions, folder, suffix,
                          shownPath(folder + "/*/" + suffix, home), true});
    };
    // Order is preference, as findTool stops at the first hit. These first three are started
    // without their own folder put first on PATH; the places after them are started with it.
    file(home + "/.local/bin/claude", false);
    file("/opt/homebrew/bin/claude", false);
    file("/usr/local/bin/claude", false);
    versions(home + "/.nvm/versions/node", "bin/claude");
    versions(home + "/.local/share/fnm/node-versions", "installation/bin/claude");
    versions(home + "/.fnm/node-versions", "installation/bin/claude");
    file(home + "/.volta/bin/claude", true);
    file(home + "/.npm-global/bin/claude", true);
    // Has no shown name yet, because the prefix is known only once findTool has read the file.
    places.push_back({ToolPlace::Kind::npmConfig, home + "/.npmrc", {}, {}, true});
    file("/home/linuxbrew/.linuxbrew/bin/claude", true);
    file(home + "/.linuxbrew/bin/claude", true);
    file(home + "/.claude/local/claude", true);
    // Shared by every PATH entry, so a failed search names the whole PATH once instead of listing
    // each folder.
    const QString shownPathVariable =
        QStringLiteral("PATH (") + QFile::decodeName(pathVariable) + u')';
    for (const QByteArray& folder : pathVariable.split(':')) {
        // An empty or relative entry means a folder of whatever the working folder is.
        if (!folder.startsWith('/'))
            continue;
        // Trailing slashes are dropped so that /usr/local/bin/ gives the same bytes as the fixed
        // place above, which lets findTool skip the repeat.
        places.push_back({ToolPlace::Kind::file,
                          joined(withoutTrailingSlashes(folder), "claude"),
                          {},
                          shownPathVariable,
                          true});
    }
    return places;
}

QByteArrayList newestVersionsFirst(const QByteArrayList& entries) {
    std::vector<std::pair<std::vector<quint64>, QByteArray>> versions;
    for (const QByteArray& name : entries) {
        if (std::optional<std::vector<quint64>> numbers = versionNumbers(name))
            versions.emplace_back(std::move(*numbers), name);
    }
    // Pairs compare by numbers first and by name on a tie. Numbers compare one by one, so 10, 0, 0
    // comes before 9, 9, 1, where comparing text would put v9 first.
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a > b; });
    QByteArrayList names;
    for (const auto& version : versions)
        names << version.second;
    return names;
}

std::optional<QByteArray> npmPrefix(const QByteArray& text, const QByteArray& home) {
    // Overwritten by each further match, so the last setting wins.
    std::optional<QByteArray> prefix;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // A section's keys are not npm's own settings.
        if (line.startsWith('['))
            break;
        const qsizetype equals = line.indexOf('=');
        // A line without an equals sign must be skipped before first(equals), which needs a length
        // that is not negative. The key is compared whole, so "prefix-x" is not taken.
        if (line.startsWith(';') || line.startsWith('#') || equals < 0 ||
            line.first(equals).trimmed() != "prefix")
            continue;
        prefix = unquoted(line.sliced(equals + 1).trimmed());
    }
    if (!prefix)
        return std::nullopt;
    // With the home folder /home/ann, both "${HOME}/.npm" and "~/.npm" become /home/ann/.npm. A
    // form such as "~bob/npm" is not expanded and fails the full-path test below.
    QByteArray value = prefix->replace("${HOME}", home);
    if (value == "~" || value.startsWith("~/"))
        value = home + value.sliced(1);
    // Another variable would make the place depend on the environment Meterling was started in.
    if (!value.startsWith('/') || value.contains("${"))
        return std::nullopt;
    return withoutTrailingSlashes(value);
}

ToolLookup findTool(const std::vector<ToolPlace>& places, const QByteArray& home,
                    const FileProbe& files) {
    ToolLookup lookup;
    QSet<QByteArray> tried;
    // Keeps the list for the user in search order, without empty names or repeats.
    const auto looked = [&lookup](const QString& shown) {
        if (!shown.isEmpty() && !lookup.search.places.contains(shown))
            lookup.search.places << shown;
    };
    for (const ToolPlace& place : places) {
        QByteArrayList candidates;
        switch (place.kind) {
        case ToolPlace::Kind::file:
            candidates << place.path;
            break;
        case ToolPlace::Kind::nodeVersions:
            // The folder is listed only now, when its place is reached; each version gives one
            // candidate, the newest first.
            for (const QByteArray& version : newestVersionsFirst(files.folderEntries(place.path)))
                candidates << place.path + '/' + version + '/' + place.suffix;
            break;
        case ToolPlace::Kind::npmConfig:
            if (const std::optional<QByteArray> text =
                    files.fileStart(place.path, npmConfigBytes)) {
                if (const std::optional<QByteArray> prefix = npmPrefix(*text, home)) {
                    candidates << joined(*prefix, "bin/claude");
                    // Names the place by the path its prefix leads to. A missing file or unusable
                    // prefix adds no candidate and no name.
                    looked(shownPath(candidates.front(), home));
                }
            }
            break;
        }
        looked(place.shown);
        for (const QByteArray& candidate : candidates) {
            // Paths are compared as bytes, not resolved, so a symbolic link to a path already
            // tried is still looked at.
            if (tried.contains(candidate))
                continue;
            tried.insert(candidate);
            if (files.isExecutableFile(candidate)) {
                lookup.program = candidate;
                lookup.ownFolderFirst = place.ownFolderFirst;
                // The places gathered so far matter only for a failure, so a hit clears them.
                lookup.search = {};
                return lookup;
            }
        }
    }
    return lookup;
}

ToolLookup findConfiguredTool(const QString& claudePath, const FileProbe& files) {
    ToolLookup lookup;
    // Starts each fault with the setting's name and its quoted value, so the user can see which
    // entry to correct.
    const QString named = setting::claudePath.name() + QStringLiteral(" \"") + claudePath + u'"';
    const QByteArray path = QFile::encodeName(claudePath);
    // There is no fallback to the usual places here, and "~/" is not expanded: such a path is
    // reported as not a full one.
    if (!path.startsWith('/')) {
        lookup.search.fault = named + QStringLiteral(" is not a full path");
    } else if (!files.isExecutableFile(path)) {
        lookup.search.fault = named + QStringLiteral(" is not an executable file");
    } else {
        lookup.program = path;
        // Set for any configured path, even one of the three that toolPlaces lists without it.
        lookup.ownFolderFirst = true;
    }
    return lookup;
}

} // namespace meterling
