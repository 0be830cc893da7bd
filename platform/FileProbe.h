#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <optional>

namespace meterling {

/// What looking for a program asks of the file system. Paths are bytes, as the system takes
/// them, so that a name that is not valid UTF-8 is still found.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    /// Whether `path`, after following symbolic links, is a regular file this user may execute.
    virtual bool isExecutableFile(const QByteArray& path) const = 0;
    /// The names of the entries of the folder `path` (without "." and ".."), in no particular
    /// order; none when it is not a folder that can be read.
    virtual QByteArrayList folderEntries(const QByteArray& path) const = 0;
    /// The first `maxBytes` bytes of the regular file `path`; none when it cannot be read.
    virtual std::optional<QByteArray> fileStart(const QByteArray& path,
                                                qsizetype maxBytes) const = 0;
};

} // namespace meterling
