#pragma once

// Every JSON the system reads or writes is an ordered_json: key order matters for the proxy-core
// configuration, the owner file and request bodies, and integer vs floating point matters for prices.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

namespace json {

inline std::string str(const QString& text) {
    return text.toStdString();
}
inline QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// The deepest nesting of arrays and objects that parse() accepts.
inline constexpr int kMaxDepth = 64;

// Parses UTF-8 JSON text; malformed input, and input nested deeper than kMaxDepth, fails with a
// FormatException before any value is built.
Json parse(const QByteArray& utf8);

// Compact (no blanks) or indented UTF-8 text; invalid UTF-8 in a string is replaced, not thrown.
QByteArray dumpCompact(const Json& value);
QByteArray dumpIndented(const Json& value, int indent);

// A value's text: a string as it is, a number or boolean in its JSON form; none for null or
// absent (or for arrays and objects).
std::optional<QString> textOrNone(const Json& value);
std::optional<QString> textOrNone(const Json& object, const char* key);

// A number as a 64-bit integer, a floating-point number cut toward zero; none for anything else.
std::optional<qint64> integerTruncated(const Json& value);
std::optional<qint64> integerTruncated(const Json& object, const char* key);

} // namespace json
