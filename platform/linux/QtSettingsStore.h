#pragma once

#include "platform/Settings.h"

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace meterling {

/// The settings store on Linux: an INI file read through QSettings, plus an in-memory table of
/// registered defaults that is never written. A stored value of the wrong kind (an "interval"
/// of "abc", a "showFable" of "maybe") reads as the registered default. Reading never writes
/// the file; a file that could not be read in full is copied to "<file>.corrupt" before the
/// first write replaces it, so no setting is lost. Every read sees what the file holds then.
class QtSettingsStore : public Settings {
public:
    /// `Meterling/Meterling.conf` in xdgConfigHome() (~/.config when XDG_CONFIG_HOME is unset,
    /// empty or relative).
    static QString defaultPath();

    /// The store of the file at `path`, with the settings table's fallbacks registered.
    explicit QtSettingsStore(const QString& path = defaultPath());
    ~QtSettingsStore() override;

    void registerDefaults(const QVariantMap& defaults) override;
    /// Accepts true/false, yes/no and 1/0 in any case.
    bool boolForKey(const QString& key) const override;
    /// Accepts a decimal integer, optionally signed.
    std::int64_t integerForKey(const QString& key) const override;
    /// Accepts text and numbers. A value the file holds as a list (unquoted commas, as in
    /// "notifyAt=80, 95") reads as its items joined by commas, without the spaces around them
    /// ("80,95"); a missing value is no text.
    std::optional<QString> stringForKey(const QString& key) const override;
    /// Stores the value and writes the file at once.
    void setBool(const QString& key, bool value) override;
    /// Stores the value and writes the file at once.
    void setInteger(const QString& key, std::int64_t value) override;
    void setString(const QString& key, const QString& value) override;
    /// Watches the file with inotify, also as it is replaced (as editors and QSettings save) or
    /// made, and its folder; changes within a tenth of a second reach `changed` once. Nothing is
    /// watched before the first call. Needs a QCoreApplication.
    void follow(std::function<void()> changed) override;

    /// The file this store reads and writes.
    QString path() const { return path_; }

private:
    QVariant stored(const QString& key) const;
    void store(const QString& key, const QVariant& value);
    void watch();

    QString path_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap defaults_;
    std::function<void()> changed_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::unique_ptr<QTimer> settle_;
};

} // namespace meterling
