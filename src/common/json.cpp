#include "common/json.h"

#include "common/errors.h"

#include <cmath>
#include <limits>

namespace json {

namespace {

// Whether arrays and objects in `utf8` nest deeper than `limit`, counted outside strings. A text
// whose brackets do not match is left to the parser, which refuses it.
bool nestsDeeperThan(const QByteArray& utf8, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && --depth < 0) {
            return false;
        }
    }
    return false;
}

} // namespace

Json parse(const QByteArray& utf8) {
    // Every later step over a value (copying, comparing, writing it out) recurses once per level.
    if (nestsDeeperThan(utf8, kMaxDepth))
        throw AppError::format(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxDepth));
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception& error) {
        // A syntax error, and also a number beyond a double's range (reported as out of range).
        throw AppError::format(QString::fromUtf8(error.what()));
    }
}

QByteArray dumpCompact(const Json& value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpIndented(const Json& value, int indent) {
    return QByteArray::fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> textOrNone(const Json& value) {
    if (value.is_string())
        return qstr(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return qstr(value.dump());
    return std::nullopt;
}

std::optional<QString> textOrNone(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return textOrNone(object.at(key));
}

std::optional<qint64> integerTruncated(const Json& value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < double(std::numeric_limits<qint64>::min()) ||
            number >= double(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

std::optional<qint64> integerTruncated(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return integerTruncated(object.at(key));
}

} // namespace json
