/*
 * Loads the user's referral data and turns it into the texts, list and actions of the referrals
 * sheet. The answer is kept whole as JSON in _data, and the getters read it afresh on each call,
 * with placeholders until it arrives. _load() is the only place here that replaces _data,
 * announcing each step through stateChanged. Copying and sharing work from the same stored answer
 * and hand the text to the platform services.
 */
#include "ui/referrals_sheet.h"

#include "api/api_client.h"
#include "common/async.h"
#include "common/errors.h"
#include "l10n/locale_controller.h"
#include "platform/clipboard.h"
#include "platform/share.h"
#include "ui/api_handle.h"
#include "ui/payment_screen.h"
#include "ui/ui_services.h"

namespace {

constexpr int ShownInvitations = 10;

// A value's text as the sheet shows it, or `fallback` when the value is absent.
QString shownText(const Json& object, const char* key, const QString& fallback) {
    // Only a missing key gives the fallback; a key that holds null is present and goes to
    // _valueText.
    if (!object.is_object() || !object.contains(key))
        return fallback;
    return api_client::_valueText(object.at(key));
}

} // namespace

ReferralsSheetState::ReferralsSheetState(QObject* parent)
    : QObject(parent), _clipboard(uiServices().clipboard), _shareFacility(uiServices().share) {}

ReferralsSheetState::~ReferralsSheetState() {
    dispose();
}

void ReferralsSheetState::setApi(ApiHandle* api) {
    if (api == _api)
        return;
    _api = api;
    Q_EMIT apiChanged();
}

// Gives an empty text before the data arrives and for a value that isn't a string, so callers
// needn't tell these cases apart.
QString ReferralsSheetState::_field(const char* key) const {
    if (!_data)
        return {};
    const Json value = _data->value(key, Json());
    return value.is_string() ? json::qstr(value.get<std::string>()) : QString();
}

// Unlike _field(), this also shows a code that isn't a string; a missing or null one appears as a
// dash.
QString ReferralsSheetState::codeText() const {
    const Json value = _data ? _data->value("referral_code", Json()) : Json();
    return value.is_null() ? QStringLiteral("\u2014") : api_client::_valueText(value);
}

QString ReferralsSheetState::rules() const {
    return _field("rules");
}

QString ReferralsSheetState::link() const {
    return _field("referral_link");
}

QString ReferralsSheetState::invitedCount() const {
    return _data ? shownText(*_data, "invited_count", QStringLiteral("0")) : QStringLiteral("0");
}

QString ReferralsSheetState::bonusDaysEarned() const {
    return _data ? shownText(*_data, "bonus_days_earned", QStringLiteral("0")) : QStringLiteral("0");
}

QVariantList ReferralsSheetState::invited() const {
    QVariantList lines;
    const Json list = _data ? _data->value("invited", Json()) : Json();
    if (!list.is_array())
        return lines;
    for (const Json& entry : list) {
        // The first ten entries are kept in the order received; with 12 invitations the last two
        // are dropped.
        if (lines.size() == ShownInvitations)
            break;
        // An entry that isn't an object still takes a line, with null standing in for its e-mail
        // and 0 for its days, so it also counts towards the limit.
        const Json email = entry.is_object() ? entry.value("email", Json()) : Json();
        const Json days = entry.is_object() ? entry.value("inviter_days", Json()) : Json();
        lines.append(QVariantMap{
            {QStringLiteral("email"), api_client::_valueText(email)},
            {QStringLiteral("days"), days.is_null() ? QVariant(0) : jsonScalar(days)},
        });
    }
    return lines;
}

// Every language except "ru" gets the English caption.
QString ReferralsSheetState::qrCaption(const QString& language) {
    if (language == QLatin1String("ru"))
        return QStringLiteral(
            "QR = ваша реферальная ссылка. Друг сканирует → скачивает APK → на оплате вводит ваш код.");
    return QStringLiteral(
        "QR = your referral link. Friend scans → installs APK → enters your code at payment.");
}

void ReferralsSheetState::componentComplete() {
    load();
}

// May be called again to reload. Without an ApiHandle it returns before marking the sheet as
// started, so a later call can still do the first load.
void ReferralsSheetState::load() {
    if (_disposed || !_api)
        return;
    _started = true;
    async::fireAndForget(_load());
}

void ReferralsSheetState::copyCode() {
    _copy(_field("referral_code"));
}

void ReferralsSheetState::copyLink() {
    _copy(_field("referral_link"));
}

void ReferralsSheetState::share() {
    _share();
}

void ReferralsSheetState::dispose() {
    _disposed = true;
}

QCoro::Task<> ReferralsSheetState::_load() {
    QPointer self(this);
    const ApiClient client = _api->client();
    _loading = true;
    // Only the old error is cleared; earlier data stays in _data, so the sheet keeps its figures
    // during a reload and after a failed one.
    _error.reset();
    Q_EMIT stateChanged();
    try {
        Json answer = co_await client.fetchReferralMe();
        if (!self || !_shown())
            co_return;
        _data = std::move(answer);
        // Listeners see the new data while _loading is still true; the second signal, after the
        // try block, reports the end of loading.
        Q_EMIT stateChanged();
    } catch (...) {
        if (!self || !_shown())
            co_return;
        _error = withoutExceptionPrefix(failureText(std::current_exception()));
        Q_EMIT stateChanged();
    }
    if (!self || !_shown())
        co_return;
    _loading = false;
    Q_EMIT stateChanged();
}

void ReferralsSheetState::_copy(const QString& text) {
    _clipboard->setText(text);
    // The text has already reached the clipboard; only the notice depends on the sheet being
    // shown.
    if (_shown())
        Q_EMIT snackRequested(localeController().s().copied(), static_cast<int>(_snackDuration.count()));
}

void ReferralsSheetState::_share() {
    const QString shared = _field("share_text").trimmed();
    // The backend's ready-made text is preferred. If it is missing, not a string or blank after
    // trimming, a localized message is built from the code, link and rules, any of which may be
    // empty.
    if (!shared.isEmpty()) {
        _shareFacility->share(shared);
        return;
    }
    _shareFacility->share(localeController().s().shareFallback(_field("referral_code"),
                                                               _field("referral_link"), _field("rules")));
}
