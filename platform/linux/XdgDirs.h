#pragma once

#include <QString>

namespace meterling {

/// The folder the XDG base-directory variable `variable` names when it holds an absolute path;
/// `fallback` when it is unset, empty or relative (relative paths are invalid and ignored, so a
/// file never lands below whatever folder the program was started in).
QString xdgFolder(const char* variable, const QString& fallback);

/// $XDG_CONFIG_HOME by xdgFolder's rule, else ~/.config.
QString xdgConfigHome();

/// $XDG_STATE_HOME by xdgFolder's rule, else ~/.local/state.
QString xdgStateHome();

/// $XDG_CACHE_HOME by xdgFolder's rule, else ~/.cache.
QString xdgCacheHome();

/// $XDG_RUNTIME_DIR by xdgFolder's rule; empty when there is none (it has no default).
QString xdgRuntimeDir();

/// xdgRuntimeDir() when it names an existing folder, else xdgCacheHome(): where files that
/// matter only while the program runs go.
QString runtimeOrCacheDir();

} // namespace meterling
