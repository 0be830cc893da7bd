#pragma once

#include "platform/IconFolder.h"
#include "platform/linux/UniqueFd.h"

#include <QString>
#include <ctime>

namespace meterling {

/// The folder for a process's own files under `base`: `<base>/Meterling/<kind>.XXXXXX`, made
/// with mode 0700 under a name no other folder had, locked (flock) for as long as this object
/// lives, and removed with it. Making one first removes the folders of the same kind that no
/// process holds any more, such as one left by a process that crashed; a folder whose lock is
/// held (a running process, in any PID namespace) is left alone. The `Meterling` folder must be
/// a real folder of this user's: where it is a link or another user's, or where `base` is empty
/// or cannot be made, there is no folder (path() is empty).
class ProcessFolder final : public IconFolder {
public:
    ProcessFolder(const QString& base, const QString& kind);
    /// Removes the folder and everything in it, and the `Meterling` folder when it is empty then.
    ~ProcessFolder() override;
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    QString path() const override { return path_; }
    bool store(const std::vector<std::pair<QString, QByteArray>>& files) override;
    void remove(const QStringList& files) override;

    /// Removes the folders of `kind` under `base` that no process holds; returns how many.
    static int removeAbandoned(const QString& base, const QString& kind);

private:
    void stamp(const QStringList& files);

    QString path_;
    UniqueFd lock_;
    // The last modification time given to the folders, in seconds since 1970.
    std::time_t stamped_ = 0;
};

} // namespace meterling
