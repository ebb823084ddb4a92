/*
 * Writes the image to a temporary PNG, runs zbarimg on it and returns what the program prints,
 * with `problem` set on each failure the code detects.
 */
#include "qr_decoder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

QString decodeQr(const QImage& image, QString& problem) {
    const QString reader = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (reader.isEmpty()) {
        problem =
            QStringLiteral("zbarimg was not found: install the Debian package zbar-tools (scripts/setup)");
        return {};
    }
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("qr.png"));
    if (!image.save(file)) {
        problem = QStringLiteral("the image could not be written");
        return {};
    }
    QProcess process;
    // All symbologies are switched off before QR alone is switched on, so a barcode of another
    // kind in the picture is not reported. --raw leaves out the type prefix before the text.
    process.start(reader, {QStringLiteral("--raw"), QStringLiteral("--quiet"), QStringLiteral("-Sdisable"),
                           QStringLiteral("-Sqrcode.enable"), file});
    if (!process.waitForFinished(30'000) || process.exitCode() != 0) {
        problem = QStringLiteral("zbarimg found no QR code (exit %1): %2")
                      .arg(process.exitCode())
                      .arg(QString::fromUtf8(process.readAllStandardError()));
        return {};
    }
    // zbarimg ends its output with a newline that is not part of the code; just one is cut, so a
    // newline within the content survives.
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}
