#pragma once

#include <QString>

// Joins a directory and a name with the platform's separator (a backslash on Windows).
QString joinPath(const QString& directory, const QString& name);
