/*
 * Writes test settings to a JSON file and points an environment variable at it, replacing any
 * earlier file.
 */
#include "api_test_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace testing {

bool useSettingsOverride(const QString& directory, const QJsonObject& values) {
    const QString path = QDir(directory).filePath(QStringLiteral("settings_override.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(values).toJson()) < 0)
        return false;
    // Closing flushes the content before the variable can lead a reader to it.
    file.close();
    return qputenv("VPNLINDRA_SETTINGS_FILE", path.toLocal8Bit());
}

} // namespace testing
