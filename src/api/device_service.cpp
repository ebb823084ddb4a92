/*
 * Builds the device identifier, stores it in the preferences store and hands the same one out on
 * later calls. A stored identifier is reused when its scheme number is current and it is long
 * enough; otherwise it is set aside under a second key and a new one is written. The whole read,
 * check and write sequence runs under one process-wide lock.
 */
#include "api/device_service.h"

#include "common/async.h"
#include "platform/key_value_store.h"

#include <QRandomGenerator>

#include <array>

namespace {

const QString kDeviceId = QStringLiteral("device_id");
const QString kDeviceIdScheme = QStringLiteral("device_id_v");
const QString kPreviousDeviceId = QStringLiteral("device_id_prev");
constexpr qsizetype kMinimumLength = 12;

// Overlapping first calls share one generation: the second waits and finds the first one's identifier.
AsyncMutex& generationLock() {
    static AsyncMutex lock;
    return lock;
}

std::optional<QString> computerNameFromEnvironment() {
    if (!qEnvironmentVariableIsSet("COMPUTERNAME"))
        return std::nullopt;
    return qEnvironmentVariable("COMPUTERNAME");
}

} // namespace

QString DeviceService::computerPart(const std::optional<QString>& computerName) {
    const QString trimmed = computerName.value_or(QStringLiteral("pc")).trimmed();
    QString kept;
    // Characters outside the set are dropped, not replaced: "Мой-PC 1" becomes "-PC1".
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
            u == u'-')
            kept.append(c);
    }
    return kept.isEmpty() ? QStringLiteral("pc") : kept;
}

QString DeviceService::secureUuidV4() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<quint8, 16> bytes{};
    // Takes each word from its lowest byte up, so 0x04030201 gives 01 02 03 04 whatever the byte
    // order of the machine.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = quint8(words[i / 4] >> (8 * (i % 4)));
    // Sets the version and variant bits and keeps the other random bits: 0xab becomes 0x4b here,
    // and 0xff becomes 0xbf in byte 8.
    bytes[6] = quint8((bytes[6] & 0x0f) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3f) | 0x80);
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}

QString DeviceService::newDeviceId(const std::optional<QString>& computerName) {
    return QStringLiteral("win-") + computerPart(computerName) + QLatin1Char('-') + secureUuidV4();
}

QCoro::Task<QString> DeviceService::getDeviceId(KeyValueStore& preferences) {
    auto guard = co_await generationLock().lock();
    const std::optional<QString> schemeText = co_await preferences.read(kDeviceIdScheme);
    // A missing or unreadable scheme counts as 0, which is below kScheme, so the identifier is
    // replaced.
    const int scheme = schemeText ? schemeText->toInt() : 0;
    const std::optional<QString> stored = co_await preferences.read(kDeviceId);
    if (scheme >= kScheme && stored && stored->size() >= kMinimumLength)
        co_return *stored;
    // Must come before the write to kDeviceId, which overwrites the old value.
    if (stored && !stored->isEmpty())
        co_await preferences.write(kPreviousDeviceId, *stored);
    const QString fresh = newDeviceId(computerNameFromEnvironment());
    // The identifier is written before its scheme. In the reverse order, an interruption between
    // the two writes would leave the old identifier marked as current.
    co_await preferences.write(kDeviceId, fresh);
    co_await preferences.write(kDeviceIdScheme, QString::number(kScheme));
    co_return fresh;
}

QCoro::Task<std::optional<QString>> DeviceService::getPreviousDeviceId(KeyValueStore& preferences) {
    co_return co_await preferences.read(kPreviousDeviceId);
}

QCoro::Task<> DeviceService::clearPreviousDeviceId(KeyValueStore& preferences) {
    co_await preferences.remove(kPreviousDeviceId);
}
