#pragma once

#include <QString>

// Writes `line` and a line feed to the standard output in one write, flushed at once. The data
// plane, the session service and the screens log this way; there are no log levels.
void writeStdoutLine(const QString& line);
