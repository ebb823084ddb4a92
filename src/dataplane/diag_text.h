#pragma once

#include <QString>

// A yes/no value as the diagnostic lines write it.
inline QString diagFlag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
