/*
 * Picks the sign-in, payment or main screen from a few fields and runs the backend calls that
 * change them. A flow sets fields such as `_email`, `_needsPayment` or `_loginMessage` and then
 * calls `_update`, which makes or ends the main screen's view-model and emits the signals; without
 * that call the views don't learn of the change. The constructor starts the restore of a stored
 * session, which shows the stored e-mail first and asks the backend afterwards. The flows are
 * coroutines that may outlive the object, so they hold a QPointer to it and test it after a
 * suspension before using members.
 */
#include "ui/client_app.h"

#include "common/async.h"
#include "common/errors.h"
#include "l10n/locale_controller.h"
#include "ui/payment_screen.h"
#include "ui/vpn_connect_screen.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString SignInScreen = u"signIn"_s;
const QString PaymentScreen = u"payment"_s;
const QString MainScreen = u"main"_s;

constexpr int LoginAttempts = 3;
constexpr int DefaultPriceRub = 90;
constexpr int DefaultDays = 30;

// Failure texts after which another sign-in attempt may help.
const std::array<QString, 9> NetworkMarkers = {
    u"TimeoutException"_s,   u"API unreachable"_s,    u"SocketException"_s,
    u"ClientException"_s,    u"Failed host lookup"_s, u"Connection refused"_s,
    u"HandshakeException"_s, u"Сервер не отвечает"_s, u"Нет связи"_s};

// Failure texts of the start-up session check that mean the stored session is no longer valid.
const std::array<QString, 7> SessionRejectionMarkers = {u"device_in_use"_s, u"401"_s,           u"403"_s,
                                                        u"заблокирован"_s,  u"Invalid token"_s, u"revoked"_s,
                                                        u"pin mismatch"_s};

// A case-sensitive substring search: "Connection refused" is found inside a longer failure text,
// "connection refused" is not.
template <std::size_t N> bool containsAny(const QString& text, const std::array<QString, N>& fragments) {
    for (const QString& fragment : fragments) {
        if (text.contains(fragment))
            return true;
    }
    return false;
}

// None when the token is absent, null or not a string. The sign-in flows take a token as the sole
// proof of success, and look at the status or message only without one.
std::optional<QString> tokenOf(const Json& result) {
    const auto token = result.find("token");
    if (token == result.end() || !token->is_string())
        return std::nullopt;
    return json::qstr(token->get<std::string>());
}

// The result's "message" in text form, none when absent or null.
std::optional<QString> messageOf(const Json& result) {
    const auto message = result.find("message");
    if (message == result.end() || message->is_null())
        return std::nullopt;
    return api_client::_valueText(*message);
}

bool needsPaymentStatus(const Json& result) {
    return json::textOrNone(result, "status") == u"needs_payment"_s;
}

// The sign-in line for a failed sign-in.
QString loginFailureLine(const QString& failure, const AppStrings& texts) {
    QString text = failure;
    text.remove(u"Exception: "_s);
    text.remove(u"Error: "_s);
    if (text.contains(u"device_in_use"_s))
        return texts.deviceInUse();
    if (text.contains(u"FormatException"_s) || text.contains(u"Unexpected character"_s) ||
        containsAny(text, NetworkMarkers))
        return texts.networkError();
    return text;
}

// The stored e-mail when a whole session is stored. The e-mail is read first: without one there is
// no session, and the secure store (which may have to be unlocked, or started, on the user's
// desktop) is left alone.
QCoro::Task<std::optional<QString>> storedSessionEmail(ApiClient api) {
    std::optional<QString> email = co_await api.getEmail();
    if (!email)
        co_return std::nullopt;
    const std::optional<QString> token = co_await api.getToken();
    if (!token)
        co_return std::nullopt;
    co_return email;
}

} // namespace

// The main screen's sign-out callback; it may outlive the client flow.
QCoro::Task<> ClientAppState::logoutOf(QPointer<ClientAppState> self) {
    // `self` is a parameter, so it lives in the coroutine's own frame. That matters because
    // signing out disposes of the main screen, which was given the callback, while this coroutine
    // is still running.
    if (self)
        co_await self->_logout();
}

// The initializers depend on the order of declaration in the class: `_apiHandle` copies `_api`,
// and `screen()` reads `_email`, `_needsPayment` and `_paymentEmail`, which are declared before
// `_shownScreen`. With no e-mail yet, the first shown screen is "signIn".
ClientAppState::ClientAppState(ApiClient api, MainScreenFactory mainScreenFactory, Timings timings,
                               AfterFirstFrame afterFirstFrame, QObject* parent)
    : QObject(parent), _api(std::move(api)), _apiHandle(new ApiHandle(_api, this)),
      _mainScreenFactory(std::move(mainScreenFactory)), _timings(timings),
      _afterFirstFrame(std::move(afterFirstFrame)), _shownScreen(screen()) {
    connect(&localeController(), &LocaleController::languageChanged, this, &ClientAppState::changed);
    // Comes last because the coroutine runs at once up to its first suspension and needs the
    // members ready. `sessionLookedUp` may thus be emitted before a caller can connect to it;
    // `hasLookedUpSession()` covers that case.
    async::fireAndForget(_bootstrap());
}

ClientAppState::~ClientAppState() {
    // The view-model is a child of this object and is deleted later by the QObject base, so it is
    // disposed of here, while this object's members still exist.
    if (_mainScreen)
        _mainScreen->dispose();
}

// Payment wins over a signed-in e-mail, but needs both the flag and the address. Since "main" is
// returned only when `_email` is set, `_update` may dereference it after seeing that value.
QString ClientAppState::screen() const {
    if (_needsPayment && _paymentEmail)
        return PaymentScreen;
    if (!_email)
        return SignInScreen;
    return MainScreen;
}

void ClientAppState::setEmailText(const QString& text) {
    if (text == _emailText)
        return;
    _emailText = text;
    Q_EMIT emailTextChanged();
}

QVariant ClientAppState::priceRub() const {
    // An integer price passes through `wholeNumber` and a fractional one stays a double, so 99.5
    // is not cut to 99. A missing price, or one of another type such as the text "99", gives 90.
    if (_publicInfo) {
        const auto price = _publicInfo->find("price_rub");
        if (price != _publicInfo->end() && price->is_number_integer())
            return wholeNumber(price->get<qint64>());
        if (price != _publicInfo->end() && price->is_number_float())
            return QVariant::fromValue(price->get<double>());
    }
    return DefaultPriceRub;
}

int ClientAppState::days() const {
    if (!_publicInfo)
        return DefaultDays;
    return int(json::integerTruncated(*_publicInfo, "days").value_or(DefaultDays));
}

// An invalid QVariant reaches QML as undefined, which keeps an unknown total apart from a total of
// 0.
QVariant ClientAppState::referralTotalDays() const {
    if (!_publicInfo)
        return {};
    const std::optional<qint64> total = json::integerTruncated(*_publicInfo, "referral_total_days");
    return total ? wholeNumber(*total) : QVariant();
}

QString ClientAppState::supportEmail() const {
    if (!_publicInfo)
        return {};
    const auto support = _publicInfo->find("support_email");
    if (support == _publicInfo->end() || !support->is_string())
        return {};
    return json::qstr(support->get<std::string>());
}

void ClientAppState::login() {
    // A second press during a sign-in is ignored. `_login` sets `_busy` before its first
    // suspension, so no other call can slip in between this test and the flag.
    if (!_busy)
        async::fireAndForget(_login());
}

void ClientAppState::afterPaid() {
    async::fireAndForget(_afterPaid());
}

void ClientAppState::backFromPayment() {
    _needsPayment = false;
    _paymentEmail.reset();
    _update();
}

void ClientAppState::showLegal(const QString& kind) {
    async::fireAndForget(_showLegal(kind));
}

QString ClientAppState::errorDisplayText(const QString& description) {
    return u"Ошибка:\n"_s + description;
}

void ClientAppState::_update() {
    // The view-model belongs to one e-mail. If the e-mail changes from A to B while "main" stays
    // the screen, A's view-model is disposed of and B's is made; `mainScreenChanged` is emitted
    // twice and `screenChanged` not at all. With the e-mail unchanged, the existing one is kept
    // and its VPN is not disturbed.
    const bool showMain = screen() == MainScreen;
    QPointer<VpnConnectScreenState> leaving;
    if (_mainScreen && (!showMain || _mainScreen->email() != *_email)) {
        // Leaving the main screen ends it, and with it the VPN.
        leaving = _mainScreen;
        // Cleared before the dispose and the signal, so that whoever reads `mainScreen()` during
        // either gets null and not the view-model that is ending.
        _mainScreen = nullptr;
        leaving->dispose();
        Q_EMIT mainScreenChanged();
    }
    if (showMain && !_mainScreen) {
        _mainScreen = _mainScreenFactory(*_email, _api,
                                         [self = QPointer<ClientAppState>(this)] { return logoutOf(self); });
        _mainScreen->setParent(this);
        Q_EMIT mainScreenChanged();
    }
    Q_EMIT changed();
    if (screen() != _shownScreen) {
        // Stored before the signal, so that an `_update` called from a handler compares with the
        // new screen and does not announce it again.
        _shownScreen = screen();
        Q_EMIT screenChanged();
    }
    // Deleted after the views have let go of it.
    if (leaving)
        leaving->deleteLater();
}

QCoro::Task<> ClientAppState::_bootstrap() {
    QPointer<ClientAppState> self(this);
    try {
        co_await async::withTimeout(_restoreSession(), _timings.restoreLimit);
    } catch (...) {
        // The check goes on in the background and applies its outcome when it arrives.
    }
    if (!self)
        co_return;
    const auto loadInfo = [self] {
        if (self)
            async::fireAndForget(self->_loadInfo());
    };
    async::runDeferred(_afterFirstFrame, loadInfo);
}

QCoro::Task<> ClientAppState::_restoreSession() {
    QPointer<ClientAppState> self(this);
    std::optional<QString> email;
    try {
        email = co_await storedSessionEmail(_api);
    } catch (...) {
        // A store that cannot be read holds no session.
    }
    if (!self)
        co_return;
    if (email) {
        // The stored e-mail is shown before `sessionLookedUp` is emitted, so a listener that reads
        // `screen()` then already gets "main".
        _email = email;
        _update();
    }
    _sessionLookedUp = true;
    Q_EMIT sessionLookedUp();
    if (!email)
        co_return;
    // Holds the backend check back until the first frame is shown. Without an `AfterFirstFrame`
    // the work runs at once, so `fire()` then comes before `wait()`.
    const async::Wakeup shown;
    async::runDeferred(_afterFirstFrame, [shown] { shown.fire(); });
    co_await shown.wait();
    if (!self)
        co_return;
    co_await _checkStoredSession(*email);
}

QCoro::Task<> ClientAppState::_checkStoredSession(QString email) {
    QPointer<ClientAppState> self(this);
    // Copies in the coroutine's frame: the members would be gone if the object were destroyed
    // while the request is pending.
    const ApiClient api = _api;
    const Timings timings = _timings;
    std::optional<Json> result;
    QString failure;
    try {
        result = co_await async::withTimeout(api.login(email), timings.sessionCheckLimit);
    } catch (...) {
        // Only the text is kept here, because C++ does not allow `co_await` inside a catch handler
        // and the rejection path below has to await `clearSession`.
        failure = failureText(std::current_exception());
    }
    // A sign-out or another sign-in during the check has replaced this session: its answer is stale.
    if (!self || _email != email)
        co_return;
    if (!result) {
        if (!containsAny(failure, SessionRejectionMarkers))
            co_return; // offline or a server fault: the stored session stays in use
        co_await api.clearSession();
        if (!self)
            co_return;
        _email.reset();
        _loginMessage = failure.contains(u"device_in_use"_s) ? localeController().s().deviceInUse()
                                                             : withoutExceptionPrefix(failure);
        _update();
        co_return;
    }
    // A fresh token replaces the stored one, and the main screen stays as it is because the e-mail
    // is the same. An answer with neither a token nor "needs_payment" changes nothing, so the
    // stored session stays in use.
    if (const std::optional<QString> fresh = tokenOf(*result)) {
        co_await api.saveSession(*fresh, email);
        if (!self)
            co_return;
        _email = email;
        _update();
    } else if (needsPaymentStatus(*result)) {
        co_await api.clearSession();
        if (!self)
            co_return;
        _email.reset();
        _paymentEmail = email;
        _needsPayment = true;
        _update();
    }
}

QCoro::Task<> ClientAppState::_loadInfo() {
    QPointer<ClientAppState> self(this);
    const ApiClient api = _api;
    try {
        Json info = co_await api.fetchPublicInfo();
        if (self) {
            _publicInfo = std::move(info);
            _update();
        }
    } catch (...) {
        // The sheets keep their defaults.
    }
}

QCoro::Task<> ClientAppState::_login() {
    QPointer<ClientAppState> self(this);
    // The address is sent and stored in this form: "  ABC " becomes "abc". An empty one returns
    // before `_busy` is set, which would otherwise stay true and block further sign-ins.
    const QString email = _emailText.trimmed().toLower();
    if (email.isEmpty())
        co_return;
    const AppStrings texts = localeController().s();
    const ApiClient api = _api;
    const Timings timings = _timings;
    _busy = true;
    _loginMessage.reset();
    _needsPayment = false;
    _update();

    std::optional<Json> result;
    QString failure;
    // With the default pause of 600 ms the three attempts start after waits of 0, 600 and 1200 ms.
    // Only failures with a network marker are repeated; another failure, or any answer from the
    // backend, ends the loop.
    for (int attempt = 1; attempt <= LoginAttempts; ++attempt) {
        if (attempt > 1)
            co_await async::sleep((attempt - 1) * timings.loginRetryPause);
        try {
            result = co_await api.login(email);
            break;
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        if (!containsAny(failure, NetworkMarkers))
            break;
    }

    std::optional<QString> token;
    // The session is saved before the fields change and before `self` is tested, so a sign-in that
    // succeeded is stored even if the object is gone by then.
    if (result && (token = tokenOf(*result))) {
        try {
            co_await api.saveSession(*token, email);
        } catch (...) {
            // A token that cannot be stored counts as a failed sign-in. `token` itself stays set,
            // which is why the missing result has to be tested first below.
            result.reset();
            failure = failureText(std::current_exception());
        }
    }
    if (!self)
        co_return;
    if (!result) {
        _loginMessage = loginFailureLine(failure, texts);
    } else if (token) {
        _email = email;
        _needsPayment = false;
        _paymentEmail.reset();
    } else if (needsPaymentStatus(*result)) {
        _paymentEmail = email;
        _needsPayment = true;
    } else {
        _loginMessage = messageOf(*result).value_or(texts.loginFailed());
    }
    _busy = false;
    _update();
}

QCoro::Task<> ClientAppState::_afterPaid() {
    QPointer<ClientAppState> self(this);
    // Signs in again for the address that was to pay, or for the one in the e-mail field when none
    // is recorded.
    const QString email = _paymentEmail.value_or(_emailText.trimmed().toLower());
    if (email.isEmpty())
        co_return;
    const ApiClient api = _api;
    // Takes the payment screen away while the backend is asked. `_paymentEmail` is kept until a
    // token arrives, so after a failure another call still uses the same address.
    _needsPayment = false;
    _busy = true;
    _update();

    std::optional<Json> result;
    std::optional<QString> token;
    QString failure;
    try {
        result = co_await api.login(email);
        token = tokenOf(*result);
        if (token)
            co_await api.saveSession(*token, email);
    } catch (...) {
        result.reset();
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!result) {
        _loginMessage = withoutExceptionPrefix(failure);
    } else if (token) {
        _email = email;
        _paymentEmail.reset();
    } else {
        // An answer that still says "needs_payment" also ends here: its message is shown, and the
        // payment screen does not come back by itself.
        _loginMessage = messageOf(*result).value_or(localeController().s().loginFailed());
    }
    _busy = false;
    _update();
}

QCoro::Task<> ClientAppState::_logout() {
    QPointer<ClientAppState> self(this);
    const ApiClient api = _api;
    co_await api.logout();
    if (!self)
        co_return;
    _email.reset();
    setEmailText(QString());
    _needsPayment = false;
    _paymentEmail.reset();
    _update();
}

// `kind` is taken by value because the caller's string may be gone once the coroutine has
// suspended.
QCoro::Task<> ClientAppState::_showLegal(QString kind) {
    QPointer<ClientAppState> self(this);
    const ApiClient api = _api;
    QString text;
    try {
        text = co_await api.fetchPublicText(kind);
    } catch (...) {
        co_return; // no dialog when the text cannot be fetched
    }
    if (self)
        Q_EMIT legalTextReady(text.isEmpty() ? u"—"_s : text);
}
