#include "common/paths.h"

#include <QDir>

QString joinPath(const QString& directory, const QString& name) {
    QString base = QDir::toNativeSeparators(directory);
    while (base.size() > 1 && base.endsWith(QDir::separator()))
        base.chop(1);
    return base + QDir::separator() + name;
}
