/*
 * Looks up the user's base folders in the environment at each call and caches nothing; xdgFolder()
 * holds the rule, and the others supply a variable and a fallback.
 */
#include "platform/linux/XdgDirs.h"

#include <QDir>
#include <QFileInfo>

namespace meterling {

QString xdgFolder(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? value : fallback;
}

QString xdgConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
}

QString xdgStateHome() {
    return xdgFolder("XDG_STATE_HOME", QDir::homePath() + QStringLiteral("/.local/state"));
}

QString xdgCacheHome() {
    return xdgFolder("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
}

QString xdgRuntimeDir() {
    return xdgFolder("XDG_RUNTIME_DIR", QString());
}

} // namespace meterling

namespace meterling {

QString runtimeOrCacheDir() {
    const QString runtime = xdgRuntimeDir();
    // Only here is the folder's existence checked: a variable that names a missing folder leads to
    // the cache folder, which the caller may still have to create.
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : xdgCacheHome();
}

} // namespace meterling
