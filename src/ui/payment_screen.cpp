/*
 * Takes the page from the public price figures through creating a payment to repeated status
 * checks, which end when the backend reports that the e-mail can log in. start() launches two
 * independent loads; _createPayment() stores the contract id and status token that _checkPaid()
 * reads on each timer tick or on request. Every coroutine holds a QPointer to the object and,
 * after a co_await, tests it together with _shown() before touching members, because the page may
 * be disposed or destroyed while an answer is on its way. Until start() has succeeded _shown() is
 * false, so creating and checking do nothing.
 */
#include "ui/payment_screen.h"

#include "common/async.h"
#include "common/errors.h"
#include "l10n/locale_controller.h"
#include "platform/url_opener.h"
#include "ui/api_handle.h"
#include "ui/ui_services.h"

#include <QUrl>

#include <limits>

namespace {

constexpr int DefaultDays = 30;
constexpr int DefaultRefereeBonusDays = 15;
constexpr int DefaultPrice = 90;

bool present(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object.at(key).is_null();
}

int integerOr(const Json& object, const char* key, int fallback) {
    return static_cast<int>(json::integerTruncated(object, key).value_or(fallback));
}

} // namespace

QVariant wholeNumber(qint64 number) {
    // Both bounds are inclusive: 2147483647 becomes an int, while 2147483648 stays a qint64.
    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
        return int(number);
    return QVariant::fromValue(number);
}

// The number type in the JSON decides the result: 90 gives an int and 90.0 a double. Objects and
// arrays end up as an invalid QVariant, just as null does.
QVariant jsonScalar(const Json& value) {
    if (value.is_number_integer())
        return wholeNumber(value.get<qint64>());
    if (value.is_number_float())
        return QVariant::fromValue(value.get<double>());
    if (value.is_string())
        return json::qstr(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    return {};
}

PaymentScreenState::PaymentScreenState(QObject* parent)
    : QObject(parent), _urlOpener(uiServices().urlOpener) {
    // A coarse timer may be off by about 5 percent, some 150 ms on the default 3-second period.
    _pollTimer.setTimerType(Qt::PreciseTimer);
    // Ticks do not wait for earlier checks: a slow check may overlap the next one.
    connect(&_pollTimer, &QTimer::timeout, this, [this] { async::fireAndForget(_checkPaid()); });
}

PaymentScreenState::~PaymentScreenState() {
    dispose();
}

void PaymentScreenState::setApi(ApiHandle* api) {
    if (api == _api)
        return;
    _api = api;
    Q_EMIT apiChanged();
}

void PaymentScreenState::setEmail(const QString& email) {
    if (email == _email)
        return;
    _email = email;
    Q_EMIT emailChanged();
}

void PaymentScreenState::setCode(const QString& code) {
    if (code == _code)
        return;
    _code = code;
    Q_EMIT codeChanged();
}

QString PaymentScreenState::priceText() const {
    return AppStrings::inserted(_price);
}

void PaymentScreenState::componentComplete() {
    _componentComplete = true;
    start();
}

// A call without an ApiHandle leaves _started unset, so start() can be called again once one is
// given. After a successful start further calls do nothing.
void PaymentScreenState::start() {
    if (_started || _disposed || !_api)
        return;
    _started = true;
    async::fireAndForget(_loadSavedCode());
    async::fireAndForget(_loadInfo());
}

void PaymentScreenState::continuePay() {
    if (!_busy)
        async::fireAndForget(_createPayment());
}

void PaymentScreenState::checkNow() {
    async::fireAndForget(_checkPaid());
}

void PaymentScreenState::openPayment() {
    _openBrowser();
}

// Returns the page to the form. The contract and the timer are left alone, so checks of the
// earlier contract go on until a new payment replaces it.
void PaymentScreenState::retry() {
    _created = false;
    _error.reset();
    Q_EMIT stateChanged();
}

void PaymentScreenState::goBack() {
    Q_EMIT backRequested();
}

// Nothing resets _disposed, so _shown() stays false from here on and start() can't revive the
// object. Calling it twice is harmless, as happens when the destructor follows an explicit call.
void PaymentScreenState::dispose() {
    _disposed = true;
    _pollTimer.stop();
}

QCoro::Task<> PaymentScreenState::_loadSavedCode() {
    QPointer self(this);
    // The client is a local of the coroutine, so it lives across the suspension even if _api
    // changes or goes away meanwhile.
    const ApiClient client = _api->client();
    const std::optional<QString> saved = co_await client.getPendingReferralCode();
    if (!self || !_shown())
        co_return;
    if (saved && !saved->isEmpty())
        setCode(*saved);
}

QCoro::Task<> PaymentScreenState::_loadInfo() {
    QPointer self(this);
    const ApiClient client = _api->client();
    try {
        const Json info = co_await client.fetchPublicInfo();
        if (!self || !_shown())
            co_return;
        const int days = integerOr(info, "days", DefaultDays);
        const int bonus = integerOr(info, "referral_referee_bonus_days", DefaultRefereeBonusDays);
        // A total given by the backend wins; otherwise it is the sum, for example 30 + 15 = 45
        // days when neither part is supplied. A null total counts as absent.
        _totalReferralDays = present(info, "referral_total_days")
                                 ? integerOr(info, "referral_total_days", days + bonus)
                                 : days + bonus;
        _price = present(info, "price_rub") ? jsonScalar(info.at("price_rub")) : QVariant(DefaultPrice);
        Q_EMIT infoChanged();
    } catch (...) {
        // The page keeps its initial figures.
    }
}

QCoro::Task<> PaymentScreenState::_createPayment() {
    if (!_shown() || !_api)
        co_return;
    QPointer self(this);
    const ApiClient client = _api->client();
    // Set before the first suspension, so a second continuePay() finds it and can't create another
    // payment.
    _busy = true;
    _error.reset();
    Q_EMIT stateChanged();

    try {
        // Arguments are named before the co_await: GCC 12 mishandles temporaries made inside a
        // co_await operand.
        const QString code = _code.trimmed();
        const QString email = _email;
        std::optional<QString> sentCode;
        // A field holding only spaces is sent as no code at all, not as an empty one.
        if (!code.isEmpty())
            sentCode = code;
        const Json result = co_await client.createPayment(email, sentCode);
        if (!self || !_shown())
            co_return;
        // The three values are stored before stateChanged, so whoever reacts to `created` already
        // sees the new address and contract.
        _paymentUrl = json::textOrNone(result, "payment_url");
        _contractId = json::textOrNone(result, "contract_id");
        _statusToken = json::textOrNone(result, "status_token");
        _created = true;
        Q_EMIT stateChanged();

        const std::optional<QString> warning = json::textOrNone(result, "referral_warning");
        if (warning && !warning->isEmpty())
            Q_EMIT snackRequested(*warning, static_cast<int>(_timings.warningSnack.count()));

        // The bonus notice needs a positive number. Without total_days the sum is made here: 30
        // days and a bonus of 15 announce 45.
        const Json bonus = result.value("referee_bonus_days", Json());
        if (bonus.is_number() && bonus.get<double>() > 0) {
            const qint64 total =
                present(result, "total_days")
                    ? json::integerTruncated(result, "total_days").value_or(0)
                    : integerOr(result, "days", DefaultDays) + json::integerTruncated(bonus).value_or(0);
            Q_EMIT snackRequested(localeController().s().referralPaidDays(total),
                                  static_cast<int>(_timings.defaultSnack.count()));
        }

        // A code is kept only when one was sent and no warning text came back. A non-null warning,
        // even an empty one without a code, saves none instead; with neither code nor warning the
        // stored value isn't touched.
        const bool keepCode = !code.isEmpty() && (!warning || warning->isEmpty());
        if (keepCode || present(result, "referral_warning")) {
            const std::optional<QString> pending = keepCode ? sentCode : std::nullopt;
            co_await client.savePendingReferralCode(pending);
        }
        if (!self || !_shown())
            co_return;
        _startPolling();
    } catch (...) {
        if (!self || !_shown())
            co_return;
        _error = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self || !_shown())
        co_return;
    // Success and a caught failure both come through here, so the button is freed either way
    // unless the page has gone.
    _busy = false;
    Q_EMIT stateChanged();
}

void PaymentScreenState::_startPolling() {
    // Stopping first drops the rest of a running period, so a new contract gets its first check a
    // full period later. Without a contract id no timer runs.
    _pollTimer.stop();
    if (_shown() && _contractId)
        _pollTimer.start(_timings.pollPeriod);
    Q_EMIT stateChanged();
}

QCoro::Task<> PaymentScreenState::_checkPaid() {
    if (!_contractId || _finishing || !_shown() || !_api)
        co_return;
    QPointer self(this);
    const ApiClient client = _api->client();
    try {
        // Copies, because a new payment may replace the members while the request is under way.
        const QString contractId = *_contractId;
        const std::optional<QString> statusToken = _statusToken;
        const Json result = co_await client.paymentStatus(contractId, statusToken);
        // _finishing is tested again since overlapping checks can both pass the first test, and
        // the other one may have finished during this wait.
        if (!self || !_shown() || _finishing)
            co_return;
        // Only a JSON true counts; a missing key, null, 1 or "true" leaves the polling running.
        const Json canLogin = result.value("can_login", Json());
        if (!canLogin.is_boolean() || !canLogin.get<bool>())
            co_return;
        // Set before the next suspension, so a check still in flight stops at its own test and
        // paid() can't be emitted twice.
        _finishing = true;
        _pollTimer.stop();
        Q_EMIT stateChanged();
        const std::optional<QString> noCode;
        co_await client.savePendingReferralCode(noCode);
        if (self && _shown())
            Q_EMIT paid();
    } catch (...) {
        // The next check tries again.
    }
}

void PaymentScreenState::_openBrowser() {
    if (!hasPaymentUrl())
        return;
    // Only a web page goes to the browser; any other address from the backend is not a payment page
    // the user can open.
    const QUrl address = webPageAddress(*_paymentUrl);
    // The error is shown without undoing the payment: the contract and its status checks stay as
    // they are.
    if (address.isEmpty()) {
        _error = localeController().s().noPaymentUrl();
        Q_EMIT stateChanged();
        return;
    }
    _urlOpener->openExternally(address);
}
