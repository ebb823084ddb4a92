#pragma once

#include <QString>

// The core's error log as a failure text shows it.
namespace error_log {

// The most of the log's end that is read: a log that grew large is never read whole.
inline constexpr qint64 kTailLimit = qint64{64} << 10;

// The newest lines of the log at `path` (at most six, from its last kTailLimit bytes), newest first,
// joined by " | "; "" when the log is missing or empty.
QString newestLines(const QString& path);

} // namespace error_log
