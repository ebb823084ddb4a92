/*
 * Formats time stamps by hand to reach microseconds, and replaces files through QSaveFile so that
 * a failed write leaves the old content in place.
 */
#include "common/files.h"

#include <QDateTime>
#include <QSaveFile>

QString isoTimestamp(std::chrono::system_clock::time_point when, Qt::TimeSpec spec) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    QString stamp = QDateTime::fromMSecsSinceEpoch(micros / 1000, spec)
                        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // QDateTime stops at milliseconds, so the rest is appended: 1'234'005 micros ends in
    // ".234005".
    if (micros % 1000 != 0)
        stamp += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return stamp;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // Until commit() succeeds the target is untouched; a short write skips it.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}
