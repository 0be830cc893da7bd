/*
 * Edits the `statusLine` member of Claude Code settings files as text and reports whether it runs
 * Meterling. A file's bytes go through topLevelMembers to StatusLine, which picks the member in
 * effect and asks meterlingProgram whose it is. setMeterlingStatusLine builds the new text in
 * memory from that answer, and readsAsIntended must accept it before the backup and the file are
 * written, in that order. The two classes at the end apply this to lists of folders and find the
 * folders that hold a login.
 */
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
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

namespace meterling {

namespace {

// setMeterlingStatusLine spells this key out once more in the text it writes, so the two must stay
// the same.
const QString statusLineKey = QStringLiteral("statusLine");

// The value of a `statusLine` member.
QJsonValue valueOf(const QByteArray& json, const JsonMember& member) {
    // The span covers key and value, so braces around it make a small document of its own:
    // `"statusLine": null` is parsed as `{"statusLine": null}`. This reads one chosen member even
    // where the key occurs several times.
    const QByteArray text = json.mid(member.start, member.end - member.start);
    return QJsonDocument::fromJson("{" + text + "}").object().value(statusLineKey);
}

QString commandOf(const QJsonValue& entry) {
    // An entry that is not an object, or has no string under "command", gives an empty string,
    // which meterlingProgram then rejects for having no words.
    return entry.toObject().value(QLatin1String("command")).toString();
}

} // namespace

QString claudeSettingsPath(const QString& configDir) {
    return configDir + QStringLiteral("/settings.json");
}

QString statusLineCommand(const QString& program) {
    // The result has to stay in the form meterlingProgram accepts, or a line written here would
    // not be recognised when it is to be removed.
    return shellQuoted(program) + QStringLiteral(" --statusline");
}

namespace {

// The words of a shell command line: blanks apart, single and double quotes and backslashes
// as a POSIX shell reads them; none when a quote is left open or an operator (;, |, &, <, >, $,
// `, …) stands outside quotes, since the line is then more than one plain command.
std::optional<QStringList> shellWords(const QString& line) {
    QStringList words;
    QString word;
    // Kept apart from `word` being empty, so that '' counts as a word of its own.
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
            // Nothing is special within single quotes, so the text up to the next one is taken
            // whole. Setting `i` to the closing quote lets the loop's own step pass it.
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i; i < line.size() && line[i] != u'"'; ++i) {
                // Within double quotes a backslash escapes only $, `, " and itself: "a\$b" gives
                // a$b, while "a\nb" keeps its backslash. An unescaped $ or ` would be expanded by
                // the shell, so the word cannot be known here.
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

namespace {

// The program of a command line that is Meterling's: a program named meterling given
// --statusline and nothing else.
std::optional<QString> meterlingProgram(const QString& command) {
    // The last path component is compared, so '/opt/my app/meterling' --statusline gives /opt/my
    // app/meterling, and a bare meterling matches too. One more argument makes the command someone
    // else's. The program comes back unquoted but with any ~/ still in place, which isThere
    // expands.
    const std::optional<QStringList> words = shellWords(command);
    if (words && words->size() == 2 && words->at(1) == u"--statusline" &&
        words->at(0).section(u'/', -1) == u"meterling")
        return words->at(0);
    return std::nullopt;
}

// Whether a shell finds `program` as a command names it: ~/ is the home folder, a bare name is
// looked up on PATH.
bool isThere(QString program) {
    // With the home folder /home/ann, ~/bin/meterling becomes /home/ann/bin/meterling; mid(1)
    // keeps the slash.
    if (program.startsWith(u"~/"))
        program = QDir::homePath() + program.mid(1);
    if (!program.contains(u'/'))
        return !QStandardPaths::findExecutable(program).isEmpty();
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

// The status line of a settings file as Claude Code reads it: the last `statusLine` member,
// the earlier ones having no effect.
struct StatusLine {
    // Holds offsets into the text given to the constructor, so it can be used only with that same
    // text.
    std::optional<JsonMember> member;
    QJsonValue value;
    // Meterling's program, when the line is Meterling's.
    std::optional<QString> program;

    explicit StatusLine(const QByteArray& json, const std::vector<JsonMember>& members) {
        // The loop runs on after a match so that the last one wins.
        for (const JsonMember& one : members) {
            if (one.key == statusLineKey)
                member = one;
        }
        if (member) {
            value = valueOf(json, *member);
            program = meterlingProgram(commandOf(value));
        }
    }
    // No line: a null one too, which Claude Code takes for a broken file.
    bool none() const { return !member || value.isNull(); }
    // Never true together with none(), since a null value has no command. A line that is neither
    // belongs to the user and must be left alone.
    bool ours() const { return program.has_value(); }
};

// Whether `changed` is JSON that Claude Code reads as `original` with Meterling's line `entry`
// (`on`), or as `original` without it.
bool readsAsIntended(const QByteArray& original, const QByteArray& changed, bool on,
                     const QJsonObject& entry) {
    // Guards the text edits: both texts are parsed and compared as objects, so spacing and member
    // order do not count but a lost or altered setting does.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(changed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !topLevelMembers(changed))
        return false;
    QJsonObject expected = QJsonDocument::fromJson(original).object();
    QJsonObject got = document.object();
    if (on) {
        expected.insert(statusLineKey, entry);
        return got == expected;
    }
    // After a removal, an earlier line of the user's may come into effect, so a remaining line is
    // accepted unless it is null or Meterling's. When no line remains, take() gives an undefined
    // value, which passes both tests.
    const QJsonValue line = got.take(statusLineKey);
    expected.remove(statusLineKey);
    return got == expected && !line.isNull() && !meterlingProgram(commandOf(line));
}

} // namespace

bool isMeterlingStatusLine(const QString& command) {
    return meterlingProgram(command).has_value();
}

// A file that is missing, unreadable or not an object counts as not showing the line.
bool showsMeterlingStatusLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray json = file.readAll();
    const std::optional<std::vector<JsonMember>> members = topLevelMembers(json);
    if (!members)
        return false;
    const StatusLine line(json, *members);
    return line.ours() && isThere(*line.program);
}

StatusLineChange setMeterlingStatusLine(const QString& path, bool on, const QString& command) {
    const QString shown = QDir::toNativeSeparators(path);
    QByteArray json;
    // Looked up once and used again below: a file that is new needs neither the write check nor a
    // backup.
    const bool exists = QFileInfo::exists(path);
    if (exists) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {false, QStringLiteral("cannot read %1: %2").arg(shown, file.errorString())};
        json = file.readAll();
    } else if (!on) {
        // Nothing to remove is a success, and no file is made for it.
        return {true, QStringLiteral("%1: no status line set up").arg(shown)};
    } else if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        return {false, QStringLiteral("%1: no such Claude Code configuration folder")
                           .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))};
    } else {
        // A new file starts as an empty object, so it takes the same path as an existing one.
        json = "{}\n";
    }
    const std::optional<std::vector<JsonMember>> members = topLevelMembers(json);
    if (!members) {
        // topLevelMembers gives no reason for refusing, so the text is parsed again just to word
        // the message.
        QJsonParseError error{};
        QJsonDocument::fromJson(json, &error);
        const QString why =
            error.error != QJsonParseError::NoError
                ? QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)
                : QStringLiteral("its top level is not an object");
        return {false,
                QStringLiteral("%1 is not a JSON object (%2); left as it is").arg(shown, why)};
    }
    const StatusLine line(json, *members);
    QByteArray changed;
    QJsonObject entry;
    QString done;
    if (on) {
        // A working line is kept even if its command differs from `command`; returning here also
        // leaves the earlier backup alone.
        if (line.ours() && isThere(*line.program))
            return {
                true,
                QStringLiteral("%1: Claude Code's status line already shows Meterling").arg(shown)};
        // A null line passes this test and is replaced below.
        if (!line.none() && !line.ours())
            return {false, QStringLiteral("%1 already sets up a status line of its own (%2); left "
                                          "as it is. To show Meterling in it, have that command "
                                          "pass its input on to `meterling --statusline` and "
                                          "print what that prints.")
                               .arg(shown, commandOf(line.value).isEmpty()
                                               ? QStringLiteral("not a command")
                                               : commandOf(line.value))};
        // A line of Meterling's that runs a program no longer there keeps what else it says.
        if (line.ours())
            entry = line.value.toObject();
        // Only these two members are overwritten, so in a stale entry such as
        // {"type":"command","command":"/old/meterling --statusline","padding":0} the padding
        // survives.
        entry.insert(QStringLiteral("type"), QStringLiteral("command"));
        entry.insert(QStringLiteral("command"), command);
        const QByteArray member =
            "\"statusLine\": " + QJsonDocument(entry).toJson(QJsonDocument::Compact);
        // The member replaced is the last one, which is the one in effect; earlier duplicates
        // stay.
        changed = line.member ? withMemberReplaced(json, *line.member, member)
                              : withMemberAdded(json, member);
        done = line.ours()
                   ? QStringLiteral("%1: Claude Code's status line now shows Meterling "
                                    "(it ran %2, which is no longer there)")
                         .arg(shown, *line.program)
                   : QStringLiteral("%1: Claude Code's status line now shows Meterling").arg(shown);
    } else {
        if (line.none())
            return {true, QStringLiteral("%1: no status line set up").arg(shown)};
        if (!line.ours())
            return {
                true,
                QStringLiteral("%1: the status line is not Meterling's; left as it is").arg(shown)};
        // Every line of Meterling's goes, and every null one, which would break the file once
        // it came last; from the last on, so that the earlier ones stay where they are.
        changed = json;
        for (auto one = members->rbegin(); one != members->rend(); ++one) {
            if (one->key != statusLineKey)
                continue;
            // Each duplicate is judged by its own value, read from `json`, to which the offsets
            // belong. Given a user's line followed by Meterling's, only the second goes and the
            // user's takes effect again.
            const QJsonValue value = valueOf(json, *one);
            if (value.isNull() || meterlingProgram(commandOf(value)))
                changed = withMemberRemoved(changed, *one);
        }
        done = QStringLiteral("%1: Meterling's status line removed").arg(shown);
    }
    // Comes before anything on disk is touched, the backup included.
    if (!readsAsIntended(json, changed, on, entry))
        return {false, QStringLiteral("%1: the change would not leave settings that Claude Code "
                                      "reads as intended; left as it is")
                           .arg(shown)};
    // Tested before the old backup is deleted, so a file that cannot be written does not cost the
    // user that copy.
    if (exists && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return {false, QStringLiteral("cannot write %1: %2").arg(shown, qt_error_string(errno))};
    if (exists) {
        const QString backup = path + QStringLiteral(".bak");
        // QFile::copy does not overwrite, so the previous backup has to go first; one generation
        // is kept.
        QFile::remove(backup);
        if (!QFile::copy(path, backup))
            return {false, QStringLiteral("cannot keep a copy of %1 as %2; left as it is")
                               .arg(shown, QDir::toNativeSeparators(backup))};
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or short
    // write leaves the old settings whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(changed) != changed.size() || !file.commit())
        return {false, QStringLiteral("cannot write %1: %2").arg(shown, file.errorString())};
    return {true, done};
}

bool ClaudeSettingsStatusLine::shown(const QStringList& configDirs) {
    // all_of is true for an empty list, hence the separate test: no folders means not shown.
    return !configDirs.isEmpty() &&
           std::all_of(configDirs.begin(), configDirs.end(), [](const QString& dir) {
               return showsMeterlingStatusLine(claudeSettingsPath(claudeConfigDir(dir)));
           });
}

std::optional<QString> ClaudeSettingsStatusLine::show(const QStringList& configDirs, bool on) {
    // A failure in one folder does not stop the others. Only failure messages are returned, joined
    // by spaces; nothing is returned when all succeeded.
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
    // Names with a leading dot are hidden, so QDir::Hidden is needed to list them. QDir::Dirs
    // leaves out files that fit the pattern, such as .claude.json.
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
