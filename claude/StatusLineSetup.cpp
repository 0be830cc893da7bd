#include "claude/StatusLineSetup.h"

#include "claude/ClaudeTool.h"
#include "usage/BarReadout.h"
#include "usage/JsonText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

#include <unistd.h>

namespace meterling {

namespace {

const QString statusLineKey = QStringLiteral("statusLine");

// The command of a `statusLine` member's value, if it is a command entry.
QString commandOf(const QByteArray& json, const JsonMember& member) {
    const QByteArray text = json.mid(member.start, member.end - member.start);
    const QJsonObject object = QJsonDocument::fromJson("{" + text + "}").object();
    return object.value(statusLineKey).toObject().value(QLatin1String("command")).toString();
}

std::optional<JsonMember> statusLineMember(const std::vector<JsonMember>& members) {
    for (const JsonMember& member : members) {
        if (member.key == statusLineKey)
            return member;
    }
    return std::nullopt;
}

} // namespace

QString claudeSettingsPath(const QString& configDir) {
    return configDir + QStringLiteral("/settings.json");
}

QString statusLineCommand(const QString& program) {
    return shellQuoted(program) + QStringLiteral(" --statusline");
}

namespace {

// The words of a shell command line: blanks apart, single and double quotes and backslashes
// as a POSIX shell reads them; none when a quote is left open or an operator (;, |, &, <, >, $,
// `, …) stands outside quotes, since the line is then more than one plain command.
std::optional<QStringList> shellWords(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u' ' || c == u'\t') {
            if (inWord)
                words << std::exchange(word, QString());
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i; i < line.size() && line[i] != u'"'; ++i) {
                if (line[i] == u'\\' && i + 1 < line.size() &&
                    QStringView(u"$`\"\\").contains(line[i + 1]))
                    ++i;
                else if (line[i] == u'$' || line[i] == u'`')
                    return std::nullopt;
                word += line[i];
            }
            if (i >= line.size())
                return std::nullopt;
        } else if (c == u'\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (QStringView(u";|&<>$`()\n").contains(c)) {
            return std::nullopt;
        } else {
            word += c;
        }
    }
    if (inWord)
        words << word;
    return words;
}

} // namespace

bool isMeterlingStatusLine(const QString& command) {
    const std::optional<QStringList> words = shellWords(command);
    return words && words->size() == 2 && words->at(1) == u"--statusline" &&
           words->at(0).section(u'/', -1) == u"meterling";
}

bool showsMeterlingStatusLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray json = file.readAll();
    const std::optional<std::vector<JsonMember>> members = topLevelMembers(json);
    const std::optional<JsonMember> entry =
        members ? statusLineMember(*members) : std::optional<JsonMember>();
    return entry && isMeterlingStatusLine(commandOf(json, *entry));
}

StatusLineChange setMeterlingStatusLine(const QString& path, bool on, const QString& command) {
    const QString shown = QDir::toNativeSeparators(path);
    QByteArray json;
    const bool exists = QFileInfo::exists(path);
    if (exists) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {false, QStringLiteral("cannot read %1: %2").arg(shown, file.errorString())};
        json = file.readAll();
    } else if (!on) {
        return {true, QStringLiteral("%1: no status line set up").arg(shown)};
    } else if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        return {false, QStringLiteral("%1: no such Claude Code configuration folder")
                           .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))};
    } else {
        json = "{}\n";
    }
    const std::optional<std::vector<JsonMember>> members = topLevelMembers(json);
    if (!members) {
        QJsonParseError error{};
        QJsonDocument::fromJson(json, &error);
        const QString why =
            error.error != QJsonParseError::NoError
                ? QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)
                : QStringLiteral("its top level is not an object");
        return {false,
                QStringLiteral("%1 is not a JSON object (%2); left as it is").arg(shown, why)};
    }
    const std::optional<JsonMember> entry = statusLineMember(*members);
    const bool ours = entry && isMeterlingStatusLine(commandOf(json, *entry));
    QByteArray changed;
    if (on) {
        if (ours)
            return {
                true,
                QStringLiteral("%1: Claude Code's status line already shows Meterling").arg(shown)};
        if (entry)
            return {false, QStringLiteral("%1 already sets up a status line of its own (%2); left "
                                          "as it is. To show Meterling in it, have that command "
                                          "pass its input on to `meterling --statusline` and "
                                          "print what that prints.")
                               .arg(shown, commandOf(json, *entry).isEmpty()
                                               ? QStringLiteral("not a command")
                                               : commandOf(json, *entry))};
        const QByteArray value =
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("command")},
                                      {QStringLiteral("command"), command}})
                .toJson(QJsonDocument::Compact);
        changed = withMemberAdded(json, "\"statusLine\": " + value);
    } else {
        if (!entry)
            return {true, QStringLiteral("%1: no status line set up").arg(shown)};
        if (!ours)
            return {
                true,
                QStringLiteral("%1: the status line is not Meterling's; left as it is").arg(shown)};
        changed = withMemberRemoved(json, *entry);
    }
    if (exists && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return {false, QStringLiteral("cannot write %1: %2").arg(shown, qt_error_string(errno))};
    if (exists) {
        const QString backup = path + QStringLiteral(".bak");
        QFile::remove(backup);
        if (!QFile::copy(path, backup))
            return {false, QStringLiteral("cannot keep a copy of %1 as %2; left as it is")
                               .arg(shown, QDir::toNativeSeparators(backup))};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(changed) != changed.size() || !file.commit())
        return {false, QStringLiteral("cannot write %1: %2").arg(shown, file.errorString())};
    return {true,
            on ? QStringLiteral("%1: Claude Code's status line now shows Meterling").arg(shown)
               : QStringLiteral("%1: Meterling's status line removed").arg(shown)};
}

bool ClaudeSettingsStatusLine::shown(const QStringList& configDirs) {
    return !configDirs.isEmpty() &&
           std::all_of(configDirs.begin(), configDirs.end(), [](const QString& dir) {
               return showsMeterlingStatusLine(claudeSettingsPath(claudeConfigDir(dir)));
           });
}

std::optional<QString> ClaudeSettingsStatusLine::show(const QStringList& configDirs, bool on) {
    QStringList failures;
    for (const QString& dir : configDirs) {
        const StatusLineChange change = setMeterlingStatusLine(
            claudeSettingsPath(claudeConfigDir(dir)), on, statusLineCommand(program_));
        if (!change.done)
            failures << change.message;
    }
    return failures.isEmpty() ? std::nullopt : std::optional(failures.join(u' '));
}

QStringList claudeLoginFolders(const QString& home) {
    QStringList folders;
    const QDir dir(home);
    for (const QString& name :
         dir.entryList({QStringLiteral(".claude*")},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = dir.filePath(name);
        if (holdsClaudeLogin(folder))
            folders << folder;
    }
    return folders;
}

QStringList ClaudeLoginFolders::loginFolders() {
    return claudeLoginFolders(QDir::homePath());
}

} // namespace meterling
