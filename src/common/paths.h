#pragma once

#include <QString>

// How paths are written: the product's platform, Windows, joins with a backslash; POSIX with "/".
enum class PathStyle { Windows, Posix };

// The style of the platform this program runs on.
PathStyle nativePathStyle();

// Joins a directory and a name with one separator of `style`. In the Windows style every "/" of the
// directory becomes a backslash; a trailing separator is not doubled (a root such as "C:\" or "/"
// keeps its own). In the POSIX style a backslash is an ordinary character of a name.
QString joinPath(const QString& directory, const QString& name, PathStyle style);

// Joins in the platform's own style (a backslash on Windows).
QString joinPath(const QString& directory, const QString& name);
