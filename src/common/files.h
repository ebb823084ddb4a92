#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time or UTC, followed by three more digits of microseconds
// when they are not zero; no zone designator.
QString isoTimestamp(std::chrono::system_clock::time_point when, Qt::TimeSpec spec);

// Replaces `path` whole with `bytes` (written beside it, then renamed into place). On failure
// returns false and, when `error` is given, sets it to the reason.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
