#pragma once

#include "platform/FileProbe.h"

namespace meterling {

/// The FileProbe of this system: stat(2) and access(2), a folder read with opendir(3), a file
/// read with read(2). Starts no process.
class SystemFileProbe final : public FileProbe {
public:
    bool isExecutableFile(const QByteArray& path) const override;
    QByteArrayList folderEntries(const QByteArray& path) const override;
    std::optional<QByteArray> fileStart(const QByteArray& path, qsizetype maxBytes) const override;
};

} // namespace meterling
