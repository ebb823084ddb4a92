/*
 * Opens a log file, reads no more than its tail, and turns the last lines into one string with the
 * newest first, for use inside a failure text.
 */
#include "dataplane/error_log.h"

#include <QFile>
#include <QStringList>

namespace error_log {

namespace {

constexpr int kLines = 6;

} // namespace

QString newestLines(const QString& path) {
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = log.size();
    const bool cut = size > kTailLimit;
    if (cut && !log.seek(size - kTailLimit))
        return QString();
    // The cut may fall inside a multi-byte character; the damaged bytes then belong to the partial
    // line dropped below.
    QString text = QString::fromUtf8(log.read(kTailLimit));
    // A tail that begins inside a line leaves that partial line out.
    if (cut) {
        const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
        text = firstBreak < 0 ? QString() : text.mid(firstBreak + 1);
    }
    text = text.trimmed();
    if (text.isEmpty())
        return QString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList newestFirst;
    // With eight lines, the result runs from the eighth back to the third.
    for (qsizetype i = lines.size() - 1; i >= 0 && newestFirst.size() < kLines; --i)
        newestFirst << lines.at(i);
    return newestFirst.join(QStringLiteral(" | "));
}

} // namespace error_log
