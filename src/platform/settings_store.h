#pragma once

#include "platform/key_value_store.h"

#include <QSettings>

// The per-user preferences store: Qt's native per-user settings (the registry under HKCU on
// Windows, an INI file in the user's configuration directory elsewhere), or a given INI file.
class SettingsStore final : public KeyValueStore {
public:
    SettingsStore();
    explicit SettingsStore(const QString& iniFile);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void ensureWritten();
    QSettings _settings;
};
