/*
 * Writes, reads back and removes the desktop entry that starts the program at login. registerApp()
 * gets the text from autostartEntry(), which sends the path through desktopLaunchArgv() and
 * desktopExecValue(), so a path the format cannot carry is refused before the disk is touched.
 * status() judges the file through desktopEntryHidden(). The file is the only record of the
 * setting, so a change made by another program shows at the next status() call.
 */
#include "platform/linux/XdgAutostart.h"

#include "Version.h"
#include "platform/linux/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace meterling {

namespace {

// Such characters include the newline, which would end the Exec line early and let the rest of the
// path be read as further lines of the entry.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Encodes the name as QFile does, so that std::filesystem and Qt mean the same folder.
std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

QString desktopExecQuoted(const QString& arg) {
    QString quoted;
    quoted.reserve(arg.size() + 2);
    quoted += u'"';
    for (const QChar c : arg) {
        // For example, `a$b` becomes `"a\$b"`.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

std::optional<QString> desktopExecValue(const QStringList& argv) {
    QStringList quoted;
    for (const QString& arg : argv) {
        if (hasControlCharacter(arg))
            return std::nullopt;
        quoted << desktopExecQuoted(arg);
    }
    // The quoting is done by now, so its own backslashes are doubled too: `$` went to `\$` and is
    // written `\\$`, and a literal backslash ends as four.
    QString value = quoted.join(u' ');
    // The Exec value is also a string value, whose own escaping turns "\\" into "\"; "%%" is the
    // field-code escape for a literal "%".
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'%', QStringLiteral("%%"));
    return value;
}

QStringList desktopLaunchArgv(const QString& path) {
    // The path is passed as `$0` rather than put into the script, so the shell never parses its
    // characters, and exec leaves no shell waiting behind the program.
    if (path.contains(u'%'))
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\""),
                path};
    return {path};
}

DesktopEntry autostartEntry(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return {{}, QStringLiteral("cannot start %1 at login: not an absolute path").arg(path)};
    const std::optional<QString> exec = desktopExecValue(desktopLaunchArgv(path));
    if (!exec)
        return {{},
                QStringLiteral("cannot start %1 at login: the path holds a control character")
                    .arg(path)};
    // Both values go in with one arg() call, which does not search inserted text for placeholders:
    // a path holding `%2` stays intact.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Meterling\n"
                                        "Comment=Shows how much of your Claude Code usage "
                                        "allowance is used\n"
                                        "Exec=%1\n"
                                        "Icon=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(*exec, QString::fromUtf8(build::appId));
    return {text, {}};
}

bool desktopEntryHidden(const QByteArray& text) {
    bool inMainGroup = false;
    bool hidden = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other group header switches this off again, so a Hidden key under, say, an
            // action group is passed over.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0 || line.left(equals).trimmed() != "Hidden")
            continue;
        const QByteArray value = line.mid(equals + 1).trimmed();
        hidden = value == "true" || value == "1";
    }
    return hidden;
}

XdgAutostart::XdgAutostart(QString folder, QString executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

QString XdgAutostart::defaultFolder() {
    return xdgConfigHome() + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath() const {
    return folder_ + u'/' + QString::fromUtf8(build::appId) + QStringLiteral(".desktop");
}

LoginItem::Status XdgAutostart::status() {
    // Far more than any desktop entry needs; a bigger file is read only that far.
    constexpr qint64 readLimit = 1 << 20;
    QFile entry(entryPath());
    // isFile() follows links, so a dangling link or a folder of this name counts as not
    // registered.
    if (!QFileInfo(entry).isFile())
        return notRegistered;
    if (entry.open(QIODevice::ReadOnly) && desktopEntryHidden(entry.read(readLimit)))
        return notRegistered;
    return enabled;
}

std::optional<QString> XdgAutostart::registerApp() {
    const DesktopEntry entry = autostartEntry(executable_);
    if (!entry.error.isEmpty())
        return entry.error;

    std::error_code error;
    // A folder that exists already is no error, and with the error_code argument a failure is
    // returned instead of thrown.
    std::filesystem::create_directories(nativePath(folder_), error);
    if (error)
        return QStringLiteral("cannot create %1: %2")
            .arg(folder_, QString::fromLocal8Bit(error.message()));

    const QString path = entryPath();
    // The old entry stays in place until commit(); an early return drops the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    const QByteArray bytes = entry.text.toUtf8();
    // commit() is checked as well, because the final flush and the rename can fail after a write
    // that succeeded.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> XdgAutostart::unregisterApp() {
    const QString path = entryPath();
    // unlink removes a symbolic link itself and leaves its target alone.
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return std::nullopt;
    // Copied at once, since building the message could change errno.
    const int error = errno;
    // ENOTDIR means that part of the folder's path is not a folder, so no entry can be there.
    if (error == ENOENT || error == ENOTDIR)
        return std::nullopt; // already absent
    return QStringLiteral("cannot remove %1: %2").arg(path, qt_error_string(error));
}

} // namespace meterling
