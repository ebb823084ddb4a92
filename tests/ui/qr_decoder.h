#pragma once

#include <QImage>
#include <QString>

// Decodes the QR code in an image with zbar's command-line reader (Debian's zbar-tools). Gives
// the decoded text, or sets `problem` (reader missing, nothing found).
QString decodeQr(const QImage& image, QString& problem);
