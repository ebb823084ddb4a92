/*
 * Unpacks chosen files from a ZIP archive that is wholly in memory. The code finds the end record
 * near the archive's tail, takes from it the entry count and directory offset, then walks the
 * directory, and only for a wanted entry does it go to the local header and the data. Offsets and
 * lengths come from the archive itself, so each is checked against its size before the bytes are
 * read. An entry reaches the result only after its size and checksum agree with the directory.
 */
#include "dataplane/windows/zip_entries.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace zip_entries {

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qsizetype kEndSize = 22;
constexpr qsizetype kCentralSize = 46;
constexpr qsizetype kLocalSize = 30;
constexpr qsizetype kLongestComment = 0xffff;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;

// Little-endian fields at `at`; none past the end.
std::optional<quint32> field(const QByteArray& bytes, qsizetype at, int width) {
    if (at < 0 || at + width > bytes.size())
        return std::nullopt;
    quint32 value = 0;
    // Goes from the highest byte down, so the first byte ends up lowest: 50 4b 05 06 becomes
    // 0x06054b50, the end signature.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The file's own name: what follows the last "/" or "\".
QString ownName(const QString& path) {
    // Without a separator both searches give -1, so the whole path is the name. "a/b\c.dll" gives
    // "c.dll", and a folder entry such as "a/" gives an empty name, which extract() skips.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

std::optional<QByteArray> inflateRaw(const char* data, qint64 size, qint64 expected) {
    QByteArray out(expected, Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits select raw deflate data, without the zlib header and trailer that ZIP
    // entries do not carry.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(expected);
    const int result = inflate(&stream, Z_FINISH);
    // Both conditions are needed: a stream longer than `expected` does not reach its end in this
    // buffer, and a shorter one would leave uninitialized bytes in `out`.
    const bool whole = result == Z_STREAM_END && stream.total_out == static_cast<uLong>(expected);
    inflateEnd(&stream);
    return whole ? std::optional<QByteArray>(out) : std::nullopt;
}

} // namespace

bool extract(const QByteArray& archive, const QStringList& names, QMap<QString, QByteArray>* files,
             QString* problem) {
    const auto fail = [problem](const QString& reason) {
        *problem = reason;
        return false;
    };
    // The end record: the last signature within the longest comment from the end.
    qsizetype end = -1;
    // An archive shorter than 22 bytes starts below zero, so the loop never runs and the archive
    // is refused.
    for (qsizetype at = archive.size() - kEndSize;
         at >= 0 && at >= archive.size() - kEndSize - kLongestComment; --at)
        if (field(archive, at, 4) == kEndSignature) {
            end = at;
            break;
        }
    if (end < 0)
        return fail(QStringLiteral("not a ZIP archive"));
    // Both reads lie within the 22 bytes known to follow `end`, so they cannot come back empty.
    const quint32 count = *field(archive, end + 10, 2);
    qsizetype at = *field(archive, end + 16, 4);

    for (quint32 entry = 0; entry < count; ++entry) {
        // Past this check the 46 fixed bytes are present, which the unchecked dereferences below
        // rely on.
        if (field(archive, at, 4) != kCentralSignature || at + kCentralSize > archive.size())
            return fail(QStringLiteral("malformed ZIP directory"));
        const quint16 method = static_cast<quint16>(*field(archive, at + 10, 2));
        const quint32 crc = *field(archive, at + 16, 4);
        const qint64 packed = *field(archive, at + 20, 4);
        const qint64 size = *field(archive, at + 24, 4);
        const qsizetype nameLength = *field(archive, at + 28, 2);
        const qsizetype extraLength = *field(archive, at + 30, 2);
        const qsizetype commentLength = *field(archive, at + 32, 2);
        const qsizetype local = *field(archive, at + 42, 4);
        if (at + kCentralSize + nameLength > archive.size())
            return fail(QStringLiteral("malformed ZIP directory"));
        const QString path = QString::fromUtf8(archive.mid(at + kCentralSize, nameLength));
        // Moves on before any `continue`, so a skipped entry cannot stall the walk. A 9-byte name
        // without extra field or comment advances by 55.
        at += kCentralSize + nameLength + extraLength + commentLength;

        const QString name = ownName(path);
        const auto wanted = std::find_if(names.cbegin(), names.cend(), [&name](const QString& candidate) {
            return candidate.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (name.isEmpty() || wanted == names.cend() || files->contains(*wanted))
            continue;
        // Must come before unpacking, because inflateRaw() allocates the declared size at once.
        if (size > kEntryLimit)
            return fail(QStringLiteral("%1 in the archive is too large").arg(path));
        if (local + kLocalSize > archive.size() || field(archive, local, 4) != kLocalSignature)
            return fail(QStringLiteral("malformed ZIP entry %1").arg(path));
        // The local header has its own name and extra lengths, which may differ from those in the
        // directory, so the data offset is computed from the local ones.
        const qint64 data =
            local + kLocalSize + *field(archive, local + 26, 2) + *field(archive, local + 28, 2);
        if (data + packed > archive.size())
            return fail(QStringLiteral("truncated ZIP entry %1").arg(path));
        // Stays empty for any other method, and for a stored entry whose two sizes differ; both
        // end as "cannot unpack".
        std::optional<QByteArray> contents;
        if (method == kStored && packed == size)
            contents = archive.mid(data, packed);
        else if (method == kDeflated)
            contents = inflateRaw(archive.constData() + data, packed, size);
        if (!contents)
            return fail(QStringLiteral("cannot unpack %1").arg(path));
        const uLong check = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(contents->constData()),
                                  static_cast<uInt>(contents->size()));
        if (check != crc)
            return fail(QStringLiteral("checksum mismatch of %1").arg(path));
        // Keyed by the caller's spelling, not the archive's. Files inserted before a later entry
        // fails stay in the map.
        files->insert(*wanted, *contents);
    }
    return true;
}

} // namespace zip_entries
