/*
 * Derives every path of the shared store from one root, so that the fetch lock and the stamp
 * follow the database wherever XDG_STATE_HOME puts it; nothing here creates a folder or file.
 */
#include "platform/linux/StoreFiles.h"

#include "platform/linux/XdgDirs.h"

#include <QFileInfo>

namespace meterling {

QString historyDatabasePath() {
    return xdgStateHome() + QStringLiteral("/Meterling/history.sqlite");
}

QString fetchLockPath() {
    return QFileInfo(historyDatabasePath()).absolutePath() + QStringLiteral("/fetch.lock");
}

QString storeStampPath() {
    return QFileInfo(historyDatabasePath()).absolutePath() + QStringLiteral("/outcome.stamp");
}

QString databaseWritersLockPath(const QString& databasePath) {
    return databasePath + QStringLiteral("-writer.lock");
}

} // namespace meterling
