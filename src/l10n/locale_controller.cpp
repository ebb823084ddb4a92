/*
 * Chooses the interface language, keeps the QML text map in step with it and builds the texts with
 * inserted values. Startup takes a supported stored choice, or else the device's language, which a
 * later country lookup may replace; an explicit switch also writes the store. Each change is
 * announced through one step that refreshes the texts before emitting the signal. The process-wide
 * instance is built without a store or client source, so setServices() must come before init().
 * Coroutines that touch members after a suspension first check that the controller still exists.
 */
#include "l10n/locale_controller.h"

#include "common/async.h"
#include "platform/key_value_store.h"

#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString StoredLanguageKey = u"app_lang"_s;

// Two-letter ISO 3166-1 codes whose users get the interface in Russian or Hindi.
const QStringList RussianCountries = {u"RU"_s, u"BY"_s, u"UA"_s, u"KZ"_s, u"KG"_s,
                                      u"UZ"_s, u"TJ"_s, u"AM"_s, u"AZ"_s, u"MD"_s};
const QStringList HindiCountries = {u"IN"_s, u"NP"_s, u"BT"_s};

// Expects an upper-case code, since contains() is case-sensitive: "KZ" gives "ru", "NP" gives
// "hi", and "DE" or an unknown pair such as "ZZ" gives "en".
QString languageOfCountry(const QString& code) {
    if (RussianCountries.contains(code))
        return u"ru"_s;
    if (HindiCountries.contains(code))
        return u"hi"_s;
    return u"en"_s;
}

} // namespace

QLocale primaryDeviceLocale() {
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    // first() needs a non-empty list, hence the fallback to the system locale itself.
    return preferred.isEmpty() ? system : QLocale(preferred.first());
}

LocaleController::LocaleController(KeyValueStore* preferences, NetworkSource network, LocaleOptions options,
                                   QObject* parent)
    : QObject(parent), _store(preferences), _networkSource(std::move(network)), _options(std::move(options)),
      _strings(new QQmlPropertyMap(this)) {
    _strings->insert(s().fixedTexts());
    // QML may read the texts but not add keys of its own.
    _strings->freeze();
}

void LocaleController::setServices(KeyValueStore* preferences, NetworkSource network, LocaleOptions options) {
    _store = preferences;
    _networkSource = std::move(network);
    // Forgets the former source's client, so the next country request asks the new source.
    _network.reset();
    _options = std::move(options);
}

QNetworkAccessManager* LocaleController::_httpClient() {
    // Tests the optional, not the pointer inside: a source that answered nullptr counts as asked
    // and is not called again until setServices() resets this.
    if (!_network)
        _network = _networkSource ? _networkSource() : nullptr;
    return *_network;
}

const QStringList& LocaleController::supportedLanguages() {
    static const QStringList languages = {u"ru"_s, u"en"_s, u"hi"_s};
    return languages;
}

QCoro::Task<> LocaleController::init() {
    QPointer<LocaleController> self(this);
    const std::optional<QString> stored = co_await _preferences().read(StoredLanguageKey);
    if (!self)
        co_return;
    // With an unsupported stored value such as "de", the device's language is shown; the
    // refinement still starts, but stops when it finds that value in the store.
    if (stored && supportedLanguages().contains(*stored)) {
        _language = *stored;
        _notify();
        co_return;
    }
    _language = _detectByDevice();
    _notify();
    async::runDeferred(_options.refinementStart, [self] {
        if (self)
            async::fireAndForget(self->_refineByCountry());
    });
}

QCoro::Task<> LocaleController::_refineByCountry() {
    QPointer<LocaleController> self(this);
    const std::optional<QString> country = co_await _detectByGeo();
    if (!self || !country)
        co_return;
    // A stored value, even an unsupported one, always wins over the country.
    const std::optional<QString> stored = co_await _preferences().read(StoredLanguageKey);
    // The store is read after the lookup because the user may have chosen a language while the
    // request ran. An equal language ends here too, which spares listeners a needless rebuild.
    if (!self || stored || *country == _language)
        co_return;
    _language = *country;
    _notify();
}

// Takes the code by value so that the coroutine keeps its own copy across the write; choose()
// passes a reference that may not live that long.
QCoro::Task<> LocaleController::setLanguage(QString language) {
    if (!supportedLanguages().contains(language))
        co_return;
    QPointer<LocaleController> self(this);
    _language = language;
    co_await _preferences().write(StoredLanguageKey, language);
    if (!self)
        co_return;
    _notify();
}

void LocaleController::choose(const QString& language) {
    async::fireAndForget(setLanguage(language));
}

QString LocaleController::_detectByDevice() const {
    const QLocale device = _options.deviceLocale ? _options.deviceLocale() : primaryDeviceLocale();
    // Only the language counts, not the territory: a uk_UA device gives "uk" and so "en" here,
    // while the country lookup turns "UA" into "ru".
    QString code = QLocale::languageToCode(device.language()).toLower();
    if (code == u"ru" || code == u"hi")
        return code;
    return u"en"_s;
}

QCoro::Task<std::optional<QString>> LocaleController::_detectByGeo() {
    QNetworkAccessManager* network = _httpClient();
    if (!network)
        co_return std::nullopt;
    // The leading slash makes the path absolute, so any path in the configured base is replaced,
    // not extended.
    const QUrl url = QUrl(_options.geoCountryService).resolved(QUrl(u"/country_code/"_s));
    const QPointer<QNetworkReply> reply = network->get(QNetworkRequest(url));
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    // Aborting makes the reply emit finished with an error, so a timeout wakes the wait below and
    // ends as no country.
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(_options.timings.geoRequestLimit);
    // The HTTP client belongs to the start that made it: a reply it takes along when it goes ends
    // the wait as one that finishes does.
    const async::Wakeup answered;
    QObject::connect(reply, &QNetworkReply::finished, [answered] { answered.fire(); });
    QObject::connect(reply, &QObject::destroyed, [answered] { answered.fire(); });
    co_await answered.wait();
    // The reply is null if it was destroyed during the wait, so this must be tested before its
    // error or status. From here on only locals are used, because the controller may be gone as
    // well.
    if (!reply || reply->error() != QNetworkReply::NoError ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    const QString code = QString::fromUtf8(reply->readAll()).trimmed().toUpper();
    // A body of "ua\n" becomes "UA" and passes; an empty body or "USA" gives none, which leaves
    // the device's language in place. A two-character code always gives a language, so "DE" can
    // turn a Russian device's "ru" into "en".
    if (code.size() != 2)
        co_return std::nullopt;
    co_return languageOfCountry(code);
}

KeyValueStore& LocaleController::_preferences() const {
    if (!_store)
        throw std::logic_error("LocaleController has no preferences store");
    return *_store;
}

void LocaleController::_notify() {
    // The texts change before the signal, so a listener that reads them in its handler already
    // gets the new language.
    _strings->insert(s().fixedTexts());
    Q_EMIT languageChanged();
}

QString LocaleController::priceLine(const QString& language, const QVariant& price,
                                    const QVariant& days) const {
    return AppStrings::of(language).priceLine(price, days);
}

// Days come before price here, the reverse of priceLine(); both are QVariant, so swapped arguments
// would still compile.
QString LocaleController::tariffReferralLine(const QString& language, const QVariant& days,
                                             const QVariant& price) const {
    return AppStrings::of(language).tariffReferralLine(days, price);
}

QString LocaleController::referralBonusHint(const QString& language, const QVariant& days,
                                            const QVariant& price) const {
    return AppStrings::of(language).referralBonusHint(days, price);
}

QString LocaleController::referralPaidDays(const QString& language, const QVariant& days) const {
    return AppStrings::of(language).referralPaidDays(days);
}

QString LocaleController::invitedDaysLine(const QString& language, const QString& invitedEmail,
                                          const QVariant& days) const {
    return AppStrings::of(language).invitedDaysLine(invitedEmail, days);
}

QString LocaleController::shareFallback(const QString& language, const QString& code, const QString& link,
                                        const QString& rules) const {
    return AppStrings::of(language).shareFallback(code, link, rules);
}

LocaleController* LocaleController::create(QQmlEngine*, QJSEngine*) {
    LocaleController* instance = &localeController();
    // Keeps the QML engine from deleting the object, which C++ code still reaches through
    // localeController().
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

LocaleController& localeController() {
    // Deliberately never deleted: the instance lives as long as the process.
    static LocaleController* const instance = new LocaleController(nullptr, nullptr);
    return *instance;
}
