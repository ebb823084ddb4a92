/*
 * Joins paths as plain text, without touching the disk or resolving "..", in either style on any
 * platform.
 */
#include "common/paths.h"

#include <QDir>

PathStyle nativePathStyle() {
    return QDir::separator() == QLatin1Char('\\') ? PathStyle::Windows : PathStyle::Posix;
}

QString joinPath(const QString& directory, const QString& name, PathStyle style) {
    const QChar separator = style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString base = directory;
    if (style == PathStyle::Windows)
        base.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Cuts a run of trailing separators to one: "/a//" becomes "/a/", then "/a/name". A lone "/"
    // is kept.
    while (base.size() > 1 && base.endsWith(separator) && base.at(base.size() - 2) == separator)
        base.chop(1);
    if (!base.endsWith(separator))
        base += separator;
    return base + name;
}

QString joinPath(const QString& directory, const QString& name) {
    return joinPath(directory, name, nativePathStyle());
}
