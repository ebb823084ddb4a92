#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class KeyValueStore;

// The device identifier that binds an account to this computer: made once, kept in the preferences
// store, and replaced once when an older scheme made it, remembering the replaced one for the next
// sign-in. Stateless: every operation works on the given preferences store.
class DeviceService {
public:
    static constexpr int kScheme = 2;

    static QCoro::Task<QString> getDeviceId(KeyValueStore& preferences);
    static QCoro::Task<std::optional<QString>> getPreviousDeviceId(KeyValueStore& preferences);
    static QCoro::Task<> clearPreviousDeviceId(KeyValueStore& preferences);

    // "win-" + computer part + "-" + a random lower-case version-4 UUID.
    static QString newDeviceId(const std::optional<QString>& computerName);
    // The computer name trimmed, reduced to ASCII letters, digits, "_" and "-"; "pc" when nothing is left.
    static QString computerPart(const std::optional<QString>& computerName);
    // A version-4 UUID from the system's cryptographically secure generator, lower case.
    static QString secureUuidV4();
};
