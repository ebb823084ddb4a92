#pragma once

#include "common/async.h"
#include "common/settings.h"
#include "l10n/app_strings.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QQmlPropertyMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class KeyValueStore;
class QJSEngine;
class QNetworkAccessManager;
class QQmlEngine;

struct LocaleTimings {
    // The whole country request, up to the complete response.
    std::chrono::milliseconds geoRequestLimit = std::chrono::seconds(4);
};

// The device's primary locale: the first of the user's preferred interface languages.
QLocale primaryDeviceLocale();

struct LocaleOptions {
    // Base URL of the service that answers GET /country_code/ with the caller's country code.
    QString geoCountryService = appSettings().GeoCountryService;
    LocaleTimings timings;
    std::function<QLocale()> deviceLocale = primaryDeviceLocale;
    // Where the country refinement begins (the entry: after the window's first frame, which nothing
    // of the refinement draws). At once when empty.
    async::Deferral refinementStart;
};

// Gives the process's plain HTTP client when a request first needs it, so that a start that never
// asks the network (a stored language) never loads the TLS library for it. May give nullptr.
using NetworkSource = std::function<QNetworkAccessManager*()>;

// The one language in which the whole interface is shown: "ru", "en" or "hi". It comes from the
// user's stored choice, else from the device's locale, refined in the background by the country of
// the machine's public address while no choice is stored. `languageChanged` is the notification
// that listeners rebuild on; QML reads the instance as the singleton `LocaleController`.
class LocaleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QStringList supportedLanguages READ supportedLanguages CONSTANT)
    // Every text without arguments, by its catalogue key, in the current language.
    Q_PROPERTY(QQmlPropertyMap* strings READ strings CONSTANT)

public:
    // `preferences` holds the stored choice; `network` gives the process's plain HTTP client, asked
    // once, at the first country request. The store and the client must outlive this controller.
    // (Deliberately not default-constructible: QML would construct its own instance instead of asking
    // create() for the process-wide one.)
    LocaleController(KeyValueStore* preferences, NetworkSource network, LocaleOptions options = {},
                     QObject* parent = nullptr);

    // Gives the controller its preferences store and HTTP client (for the process-wide instance,
    // which is created before the application has built them).
    void setServices(KeyValueStore* preferences, NetworkSource network, LocaleOptions options = {});

    static const QStringList& supportedLanguages();

    const QString& language() const { return _language; }
    AppStrings s() const { return AppStrings::of(_language); }
    QQmlPropertyMap* strings() const { return _strings; }

    // Picks the stored or the device language, notifies, starts the country refinement without
    // waiting for it, and completes.
    QCoro::Task<> init();
    // Switches to a supported language, stores it and then notifies; other codes are ignored. A
    // failing store reaches the caller, and nothing is notified.
    QCoro::Task<> setLanguage(QString language);

    // For QML, which cannot await: switches like setLanguage; a failure is logged.
    Q_INVOKABLE void choose(const QString& language);

    // The texts with inserted values, for QML. They take the language so that a binding that passes
    // `LocaleController.language` is evaluated again when it changes.
    Q_INVOKABLE QString priceLine(const QString& language, const QVariant& price, const QVariant& days) const;
    Q_INVOKABLE QString tariffReferralLine(const QString& language, const QVariant& days,
                                           const QVariant& price) const;
    Q_INVOKABLE QString referralBonusHint(const QString& language, const QVariant& days,
                                          const QVariant& price) const;
    Q_INVOKABLE QString referralPaidDays(const QString& language, const QVariant& days) const;
    Q_INVOKABLE QString invitedDaysLine(const QString& language, const QString& invitedEmail,
                                        const QVariant& days) const;
    Q_INVOKABLE QString shareFallback(const QString& language, const QString& code, const QString& link,
                                      const QString& rules) const;

    // The process-wide instance, handed to QML.
    static LocaleController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

Q_SIGNALS:
    void languageChanged();

private:
    QString _detectByDevice() const;
    QCoro::Task<std::optional<QString>> _detectByGeo();
    QCoro::Task<> _refineByCountry();
    KeyValueStore& _preferences() const;
    QNetworkAccessManager* _httpClient();
    void _notify();

    KeyValueStore* _store = nullptr;
    NetworkSource _networkSource;
    // What the source gave, once asked.
    std::optional<QNetworkAccessManager*> _network;
    LocaleOptions _options;
    QString _language = QStringLiteral("en");
    QQmlPropertyMap* _strings;
};

// The single process-wide controller, created at its first use and never replaced or disposed.
LocaleController& localeController();
