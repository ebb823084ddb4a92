/*
 * Keeps string values in a QSettings store and syncs after each change, so that a failed write
 * reaches the caller as an AppError.
 */
#include "platform/settings_store.h"

#include "common/errors.h"

SettingsStore::SettingsStore()
    : _settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VpnLindra"),
                QStringLiteral("VpnLindra")) {}

SettingsStore::SettingsStore(const QString& iniFile) : _settings(iniFile, QSettings::IniFormat) {}

QCoro::Task<std::optional<QString>> SettingsStore::read(QString key) {
    const QVariant value = _settings.value(key);
    // An invalid variant means the key is absent; a stored empty string still counts as a value.
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SettingsStore::write(QString key, QString value) {
    _settings.setValue(key, value);
    ensureWritten();
    co_return;
}

QCoro::Task<> SettingsStore::remove(QString key) {
    _settings.remove(key);
    ensureWritten();
    co_return;
}

void SettingsStore::ensureWritten() {
    // setValue() and remove() may only change memory, so status() is meaningful after the sync.
    _settings.sync();
    if (_settings.status() != QSettings::NoError)
        throw AppError::plain(QStringLiteral("preferences cannot be written"));
}
