#include "app/TrayLoader.h"

#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

#ifndef METERLING_TRAY_MODULE
#error "METERLING_TRAY_MODULE names the module file"
#endif
#ifndef METERLING_MODULE_DIR_FROM_BIN
#error "METERLING_MODULE_DIR_FROM_BIN is the module folder relative to the executable's"
#endif

namespace meterling {

QStringList trayModuleCandidates(const QString& executable) {
    const QString dir = QFileInfo(executable).absolutePath();
    const QString name = QStringLiteral(METERLING_TRAY_MODULE);
    return {dir + QLatin1Char('/') + name,
            dir + QStringLiteral("/" METERLING_MODULE_DIR_FROM_BIN "/") + name};
}

int runTrayModule(int& argc, char** argv) {
    // The executable's own path, not argv[0], which the caller chooses freely.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString errors;
    for (const QString& candidate : trayModuleCandidates(self)) {
        if (!QFileInfo::exists(candidate))
            continue;
        void* module = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            errors += QString::fromLocal8Bit(::dlerror()) + QLatin1Char('\n');
            continue;
        }
        using Entry = int (*)(int*, char**);
        auto entry = reinterpret_cast<Entry>(::dlsym(module, "meterling_run_tray"));
        if (entry == nullptr) {
            errors += candidate + QStringLiteral(": no entry point\n");
            continue;
        }
        // The module stays loaded until the process ends.
        return entry(&argc, argv);
    }
    std::fprintf(stderr, "meterling: cannot load the tray module %s (looked beside %s)\n%s",
                 METERLING_TRAY_MODULE, qPrintable(self), qPrintable(errors));
    return 1;
}

} // namespace meterling
