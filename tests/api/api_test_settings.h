#pragma once

#include <QJsonObject>
#include <QString>

namespace testing {

// Writes `values` as the development settings override into `directory` and names it in
// VPNLINDRA_SETTINGS_FILE. Call before anything reads appSettings(); false when the file could not
// be written.
bool useSettingsOverride(const QString& directory, const QJsonObject& values);

} // namespace testing
