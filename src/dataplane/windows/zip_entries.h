#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Reading files out of a ZIP archive held in memory, so that what was verified is what is unpacked:
// nothing of the archive is written anywhere first.
namespace zip_entries {

// The largest file that is unpacked; a larger one counts as malformed.
inline constexpr qint64 kEntryLimit = qint64{256} << 20;

// The contents of the files of `archive` whose own name (after the last folder separator) is one of
// `names`, compared without regard to letter case (as Windows names files), keyed by that wanted
// name; the first such file of the archive counts. Files stored or deflated. A wanted file that is
// not in the archive is missing from the result. Fails (false, with `problem` set) when the
// archive's directory is malformed, or a wanted file cannot be unpacked whole with its checksum.
bool extract(const QByteArray& archive, const QStringList& names, QMap<QString, QByteArray>* files,
             QString* problem);

} // namespace zip_entries
