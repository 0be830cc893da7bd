/*
 * Finds the tray and notifications modules on disk, loads them at run time and calls them through
 * entry points looked up by name. moduleEntry() tries the candidates in order and gathers the
 * reasons for failures; its two callers cast the address to a function type, or report those
 * reasons when there is none. Without the tray module the command ends with status 1, while a
 * missing notifications module only yields null.
 */
#include "app/TrayLoader.h"

#include "platform/linux/Procfs.h"

#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

#ifndef METERLING_TRAY_MODULE
#error "METERLING_TRAY_MODULE names the module file"
#endif
#ifndef METERLING_NOTIFY_MODULE
#error "METERLING_NOTIFY_MODULE names the notifications module file"
#endif
#ifndef METERLING_MODULE_DIR_FROM_BIN
#error "METERLING_MODULE_DIR_FROM_BIN is the module folder relative to the executable's"
#endif

namespace meterling {

QStringList moduleCandidates(const QString& executable, const QString& name) {
    const QString dir = QFileInfo(executable).absolutePath();
    return {dir + QLatin1Char('/') + name,
            dir + QStringLiteral("/" METERLING_MODULE_DIR_FROM_BIN "/") + name};
}

void* moduleEntry(const char* module, const char* symbol, QString& errors) {
    const QString self = ownExecutable();
    for (const QString& candidate : moduleCandidates(self, QString::fromLatin1(module))) {
        // A missing file is passed over without a message; errors names the files that exist but
        // do not serve.
        if (!QFileInfo::exists(candidate))
            continue;
        // RTLD_NOW resolves the module's functions here, so an unresolved one fails the load and
        // the next candidate gets its turn, instead of ending the process at a later call.
        void* loaded = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            errors += QString::fromLocal8Bit(::dlerror()) + QLatin1Char('\n');
            continue;
        }
        if (void* entry = ::dlsym(loaded, symbol))
            return entry;
        errors += candidate + QStringLiteral(": no entry point\n");
    }
    // Also reached when no candidate exists, so a null result always comes with some text.
    errors += QStringLiteral("(looked beside %1)\n").arg(self);
    return nullptr;
}

int runTrayModule(int& argc, char** argv, TrayEntry which) {
    QString errors;
    using Entry = int (*)(int*, char**);
    // Must match the extern "C" names in TrayModule.cpp; a mismatch shows only at run time, as a
    // missing entry point.
    const char* symbol =
        which == TrayEntry::tray ? "meterling_run_tray" : "meterling_run_history_window";
    if (auto entry = reinterpret_cast<Entry>(moduleEntry(METERLING_TRAY_MODULE, symbol, errors)))
        return entry(&argc, argv);
    std::fprintf(stderr, "meterling: cannot load the tray module %s\n%s", METERLING_TRAY_MODULE,
                 qPrintable(errors));
    return 1;
}

std::unique_ptr<Notifier> loadNotifier(Log& log) {
    QString errors;
    using Entry = Notifier* (*)(Log*);
    // The cast is unchecked, so the module's function must have exactly this signature. The
    // unique_ptr takes ownership of the object it returns.
    if (auto entry = reinterpret_cast<Entry>(
            moduleEntry(METERLING_NOTIFY_MODULE, "meterling_make_notifier", errors)))
        return std::unique_ptr<Notifier>(entry(&log));
    errors = errors.trimmed();
    log.info("notifications: cannot load %{public}s: %{public}s",
             {QStringLiteral(METERLING_NOTIFY_MODULE), errors});
    std::fprintf(stderr, "meterling: no notifications: cannot load %s\n%s\n",
                 METERLING_NOTIFY_MODULE, qPrintable(errors));
    return nullptr;
}

} // namespace meterling
