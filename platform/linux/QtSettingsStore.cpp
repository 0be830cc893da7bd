#include "platform/linux/QtSettingsStore.h"

#include "platform/linux/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace meterling {

namespace {

std::optional<bool> asBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"yes" || text == u"1")
        return true;
    if (text == u"false" || text == u"no" || text == u"0")
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> asInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> asText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Double:
        return value.toString();
    case QMetaType::QStringList:
        // An unquoted list in the file ("notifyAt=80,95") reads as a list of texts.
        return value.toStringList().join(QLatin1Char(','));
    default:
        return std::nullopt;
    }
}

} // namespace

QString QtSettingsStore::defaultPath() {
    return xdgConfigHome() + QStringLiteral("/Meterling/Meterling.conf");
}

QtSettingsStore::QtSettingsStore(const QString& path)
    : path_(path), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)),
      defaults_(registeredDefaults()) {}

QtSettingsStore::~QtSettingsStore() = default;

void QtSettingsStore::follow(std::function<void()> changed) {
    changed_ = std::move(changed);
    if (watcher_)
        return;
    settle_ = std::make_unique<QTimer>();
    settle_->setSingleShot(true);
    settle_->setInterval(100);
    QObject::connect(settle_.get(), &QTimer::timeout, [this] {
        if (changed_)
            changed_();
    });
    watcher_ = std::make_unique<QFileSystemWatcher>();
    const auto seen = [this] {
        watch();
        settle_->start();
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, seen);
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, seen);
    watch();
}

void QtSettingsStore::watch() {
    // The file itself for edits in place; the nearest folder above it that exists for the file
    // being made, replaced or removed (a replaced file is watched anew).
    QStringList wanted;
    if (QFileInfo(path_).isFile())
        wanted << path_;
    QString folder = QFileInfo(path_).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    wanted << folder;
    const QStringList watched = watcher_->files() + watcher_->directories();
    for (const QString& path : watched) {
        if (!wanted.contains(path))
            watcher_->removePath(path);
    }
    for (const QString& path : wanted) {
        if (!watched.contains(path))
            watcher_->addPath(path);
    }
}

void QtSettingsStore::registerDefaults(const QVariantMap& defaults) {
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

QVariant QtSettingsStore::stored(const QString& key) const {
    // Picks up changes that another process (or the user's editor) made to the file. With no
    // change of our own pending this only reads.
    settings_->sync();
    return settings_->value(key);
}

bool QtSettingsStore::boolForKey(const QString& key) const {
    if (const auto value = asBool(stored(key)))
        return *value;
    return asBool(defaults_.value(key)).value_or(false);
}

std::int64_t QtSettingsStore::integerForKey(const QString& key) const {
    if (const auto value = asInteger(stored(key)))
        return *value;
    return asInteger(defaults_.value(key)).value_or(0);
}

std::optional<QString> QtSettingsStore::stringForKey(const QString& key) const {
    if (const auto value = asText(stored(key)))
        return value;
    return asText(defaults_.value(key));
}

void QtSettingsStore::setBool(const QString& key, bool value) {
    store(key, value);
}

void QtSettingsStore::setInteger(const QString& key, std::int64_t value) {
    store(key, static_cast<qlonglong>(value));
}

void QtSettingsStore::setString(const QString& key, const QString& value) {
    store(key, value);
}

void QtSettingsStore::store(const QString& key, const QVariant& value) {
    // QSettings rewrites the whole file from what it could parse, so a file it could not read
    // in full is kept aside first.
    settings_->sync();
    if (settings_->status() == QSettings::FormatError) {
        const QString backup = path_ + QStringLiteral(".corrupt");
        QFile::remove(backup);
        QFile::copy(path_, backup);
    }
    settings_->setValue(key, value);
    settings_->sync();
    // The status of a QSettings never returns to NoError; a fresh one starts clean, and it
    // reports FormatError again only when the file is found corrupt anew.
    settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
}

} // namespace meterling
