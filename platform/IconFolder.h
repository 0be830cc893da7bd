#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace meterling {

/// A folder of this process's own whose files other programs of the session (panels) read by
/// path while the process runs. Its files are named by paths relative to it ("a/b.png").
class IconFolder {
public:
    virtual ~IconFolder() = default;
    /// The folder's absolute path; empty when there is none, and then nothing is stored.
    virtual QString path() const = 0;
    /// Stores `files` (relative path, content), making folders on the way; a reader sees either
    /// a whole file or none. Every folder on the way to a file stored or removed gets a new
    /// modification time, a whole second later than any it was given before, so that readers
    /// that look for changes by a folder's time (to the second) notice each one. Returns
    /// whether every file was stored.
    virtual bool store(const std::vector<std::pair<QString, QByteArray>>& files) = 0;
    /// Removes `files`; one that is not there is no error.
    virtual void remove(const QStringList& files) = 0;
};

} // namespace meterling
