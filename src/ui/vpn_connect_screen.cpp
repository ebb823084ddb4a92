/*
 * Runs the main screen: engine reports come in through _onStatus, the user's actions through
 * toggle and chooseMenu, and what they alter is announced by changed(), after which the texts are
 * computed anew. The longer actions are coroutines during which the screen may be destroyed, so
 * they check a QPointer after waiting and keep their own copies of the service, API client or
 * callback. Failures become text; a text that reads as a rejected session clears the session and
 * signs out before the error line is set. dispose() ends the session and is also called by the
 * destructor.
 */
#include "ui/vpn_connect_screen.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/stdout_log.h"
#include "l10n/locale_controller.h"
#include "session/vpn_service.h"
#include "ui/session_figures_view.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>

#include <array>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Failure texts that mean the session is no longer accepted by the backend.
const std::array<QString, 6> ScreenSessionRejectionMarkers = {
    u"401"_s, u"Invalid token"_s, u"Missing token"_s, u"revoked"_s, u"device_required"_s, u"device_in_use"_s};

// A case-sensitive search anywhere in the text: "HTTP 401: expired" counts as a rejection,
// "invalid token" in lower case does not.
bool isSessionRejection(const QString& failure) {
    for (const QString& marker : ScreenSessionRejectionMarkers) {
        if (failure.contains(marker))
            return true;
    }
    return false;
}

// The GUI application, or none when the program runs without one (a console tool, a test).
QGuiApplication* guiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

// Without a GUI application there is no activation state to wait for, so the program counts as
// resumed.
bool applicationResumed() {
    return !guiApplication() || QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// A missing key or a value of another type, such as 1 or "true", reads as false.
bool flagOf(const Json& object, const char* key) {
    const auto value = object.find(key);
    return value != object.end() && value->is_boolean() && value->get<bool>();
}

// Renews the cached link for the next connect; a failure changes nothing.
QCoro::Task<> renewCachedLink(ApiClient api) {
    try {
        co_await api.fetchVlessLink(false);
    } catch (...) {
        // The cached link stays as it was.
    }
}

// The tunnel's traffic, asked of the screen's session.
SessionFigures::Reader trafficOf(std::shared_ptr<VpnService> vpn) {
    // The reader shares ownership of the service, so the figures can ask for traffic as long as
    // they hold it.
    return [vpn = std::move(vpn)] { return vpn->readTraffic(); };
}

// Waits for the screen's last disconnect so that the service outlives the work it started.
QCoro::Task<> disconnectAndRelease(std::shared_ptr<VpnService> vpn) {
    try {
        co_await vpn->disconnect(u"SCREEN_DISPOSE"_s);
    } catch (...) {
        // Leaving the screen never fails.
    }
}

} // namespace

QCoro::Task<> VpnConnectScreenState::notifyDeadTunnel(QPointer<VpnConnectScreenState> self) {
    // Only a log line is written; the screen's state changes through status reports alone. The
    // pointer is checked because the service can outlive the screen.
    if (self && !self->_disposed)
        writeStdoutLine(u"DEAD_TUNNEL_UI_NOTIFIED generation="_s + QString::number(self->_vpn->generation()));
    co_return;
}

VpnConnectScreenState::VpnConnectScreenState(QString email, ApiClient api, LogoutCallback onLogout,
                                             const VpnServiceFactory& makeService, Timings timings,
                                             const AfterFirstFrame& afterFirstFrame, QObject* parent)
    : QObject(parent), _email(std::move(email)), _api(std::move(api)), _onLogout(std::move(onLogout)),
      _timings(timings) {
    if (QGuiApplication* const app = guiApplication())
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &VpnConnectScreenState::onLifecycleChange);
    // The texts are looked up when read, so a new language needs nothing but a fresh changed().
    connect(&localeController(), &LocaleController::languageChanged, this, &VpnConnectScreenState::changed);

    // The handlers hold a QPointer rather than `this`, since a disconnect still running keeps the
    // service alive after the screen is gone. The factory must not report a status before it
    // returns: _onStatus uses _figures, which is made only afterwards because it needs _vpn.
    QPointer<VpnConnectScreenState> self(this);
    _vpn = makeService([self] { return notifyDeadTunnel(self); },
                       [self](const AppVpnStatus& status) {
                           if (self)
                               self->_onStatus(status);
                       });
    _figures = new SessionFiguresView(trafficOf(_vpn), localeController(), _timings.figures,
                                      &std::chrono::steady_clock::now, this);
    _vpn->setResumedProbe(&applicationResumed);
    // The signal connected above reports later changes only, so the present state is handed over
    // once here.
    _vpn->setAppResumed(applicationResumed());
    const auto start = [self] {
        // The first frame may come after the screen has ended; nothing is started then.
        if (!self || self->_disposed)
            return;
        async::fireAndForget(self->_vpn->initialize());
        async::fireAndForget(self->_loadMe());
    };
    async::runDeferred(afterFirstFrame, start);
}

VpnConnectScreenState::~VpnConnectScreenState() {
    dispose();
}

// A connected report clears the error line, while any other report leaves it, so the reason for a
// failed connect stays readable after its teardown reports the VPN down.
void VpnConnectScreenState::_onStatus(const AppVpnStatus& status) {
    _status = status;
    if (status.isConnected())
        _errorText.reset();
    _figures->model().setConnected(status.isConnected());
    Q_EMIT changed();
}

QString VpnConnectScreenState::statusLine() const {
    const AppStrings texts = localeController().s();
    // Busy goes first and covers a disconnect as well, so "connecting" is shown in both
    // directions.
    if (busy())
        return texts.connecting();
    return connected() ? texts.statusProtected() : texts.statusUnprotected();
}

QString VpnConnectScreenState::modeLine() const {
    if (!connected() || _status.mode().isEmpty())
        return {};
    // Fixed texts, the same in every language.
    return _status.mode() == u"tun"_s ? u"TUN · весь трафик ПК"_s : u"Прокси · браузер"_s;
}

QString VpnConnectScreenState::headline() const {
    const AppStrings texts = localeController().s();
    if (busy())
        return texts.connecting();
    return connected() ? texts.vpnOn() : texts.vpnOff();
}

QString VpnConnectScreenState::caption() const {
    const AppStrings texts = localeController().s();
    return connected() ? texts.disconnectVpn() : texts.connectVpn();
}

bool VpnConnectScreenState::cancelled() const {
    return _profile && flagOf(*_profile, "cancel_at_period_end");
}

// False until the profile has arrived; a profile without "is_admin" counts as an ordinary user's.
bool VpnConnectScreenState::canCancel() const {
    return _profile && !flagOf(*_profile, "is_admin") && !cancelled();
}

QString VpnConnectScreenState::pillText() const {
    if (!_profile)
        return {};
    std::optional<double> until;
    const auto value = _profile->find("subscription_until");
    // A missing or non-numeric end leaves `until` empty, which is shown as a dash after the label.
    if (value != _profile->end() && value->is_number())
        until = value->get<double>();
    const AppStrings texts = localeController().s();
    if (cancelled())
        return texts.cancelledUntil() + u' ' + _formatUntil(until);
    return texts.activeUntil() + u": "_s + _formatUntil(until);
}

QString VpnConnectScreenState::_formatUntil(std::optional<double> seconds) {
    // A number no date can hold (beyond the 64-bit seconds, or not finite) counts as none.
    constexpr double Limit = 9.2e18;
    // The comparison is negated so that NaN, for which every comparison is false, also ends here.
    // The limit lies just below 2^63 (about 9.223e18), which keeps the cast to qint64 defined.
    if (!seconds || !(std::abs(*seconds) < Limit))
        return u"—"_s;
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(qint64(*seconds), Qt::UTC);
    if (!moment.isValid())
        return u"—"_s;
    // The day depends on the local zone: 0 seconds gives 01.01.1970 at UTC, but 31.12.1969 in a
    // zone behind it.
    return moment.toLocalTime().toString(u"dd.MM.yyyy"_s);
}

void VpnConnectScreenState::toggle() {
    if (!busy())
        async::fireAndForget(_toggle());
}

void VpnConnectScreenState::chooseMenu(const QString& value) {
    if (value.startsWith(u"lang_"_s)) {
        // Drops the five characters of "lang_", so "lang_hi" chooses "hi".
        localeController().choose(value.mid(5));
    } else if (value == u"referrals"_s) {
        Q_EMIT referralsRequested();
    } else if (value == u"cancel"_s) {
        // The entry is offered only for a renewing, non-administrator profile, and is chosen once
        // until its dialog has been answered and the cancellation it asked for has ended.
        if (canCancel() && !_cancelAsked)
            async::fireAndForget(_cancelSubscription());
    } else if (value == u"logout"_s) {
        async::fireAndForget(_logoutFromMenu());
    }
}

void VpnConnectScreenState::answerCancel(bool yes) {
    Q_EMIT cancelAnswered(yes);
}

// Request failures end up in the error line and are not thrown; only a failed sign-out leaves this
// coroutine as an exception.
QCoro::Task<> VpnConnectScreenState::_loadMe() {
    QPointer<VpnConnectScreenState> self(this);
    const ApiClient api = _api;
    QString failure;
    try {
        Json profile = co_await async::withTimeout(api.fetchMe(), _timings.profileLimit);
        if (self && !_disposed) {
            _profile = std::move(profile);
            Q_EMIT changed();
        }
        co_return;
    } catch (...) {
        // A catch block cannot co_await, so the text is kept and the sign-out follows outside it.
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    const std::exception_ptr signOutFailure = (co_await _signOutIfRejected(failure)).failure;
    // Signing out can end the screen, so it is checked again before the line is set.
    if (self && !_disposed) {
        _errorText = withoutExceptionPrefix(failure);
        Q_EMIT changed();
    }
    if (signOutFailure)
        std::rethrow_exception(signOutFailure);
}

// Does nothing for other failures. The session is cleared before the callback runs; if clearing
// throws, or the screen is gone by then, the callback is not called.
QCoro::Task<> VpnConnectScreenState::_handleAuthError(QString failure) {
    if (!isSessionRejection(failure))
        co_return;
    QPointer<VpnConnectScreenState> self(this);
    const ApiClient api = _api;
    const LogoutCallback onLogout = _onLogout;
    co_await api.clearSession();
    if (self)
        co_await onLogout();
}

QCoro::Task<VpnConnectScreenState::SignOut> VpnConnectScreenState::_signOutIfRejected(QString failure) {
    SignOut outcome;
    try {
        co_await _handleAuthError(std::move(failure));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Connects or disconnects according to the latest report. When connecting, a failure in
// permission, link or connection skips the remaining steps and leads to sign-out if needed, the
// error line, then teardown.
QCoro::Task<> VpnConnectScreenState::_toggle() {
    QPointer<VpnConnectScreenState> self(this);
    const AppStrings texts = localeController().s();
    if (busy())
        co_return;
    if (connected()) {
        co_await disconnectVpn();
        co_return;
    }
    // Set before the first wait, so a second press already finds the screen busy.
    _connectBusy = true;
    _errorText.reset();
    Q_EMIT changed();

    const std::shared_ptr<VpnService> vpn = _vpn;
    const ApiClient api = _api;
    std::optional<QString> failure;
    std::exception_ptr signOutFailure;
    try {
        co_await vpn->requestPermission();
        const QString link = co_await api.fetchVlessLink(true);
        co_await vpn->connectUrl(link);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure) {
        // connectUrl returning is not taken as proof of a tunnel: connected() follows the
        // service's reports. Only then is the link renewed, in the background, so the button is
        // not held up.
        if (self && connected()) {
            _errorText.reset();
            async::fireAndForget(renewCachedLink(api));
        }
    } else {
        if (self)
            signOutFailure = (co_await _signOutIfRejected(*failure)).failure;
        if (self) {
            // A timeout gets the translated general text; other failures show their own words.
            // `texts` was taken at the start, so a language change during the connect does not
            // affect this line.
            _errorText = failure->contains(u"TimeoutException"_s) ? texts.connectFailed()
                                                                  : withoutExceptionPrefix(*failure);
            Q_EMIT changed();
        }
        try {
            // Uses the local `vpn`, so a half-made connection is taken down even when the screen
            // has gone.
            co_await vpn->disconnect(u"CONNECT_ERROR"_s);
        } catch (...) {
            // The failure is already shown; the teardown's own failure adds nothing.
        }
    }
    if (self) {
        // Cleared only after the teardown, so a new connect cannot be started with the button
        // while the old one is still being removed.
        _connectBusy = false;
        Q_EMIT changed();
    }
    if (signOutFailure)
        std::rethrow_exception(signOutFailure);
}

// A call while another disconnect runs returns at once without waiting for it. A running connect
// does not hold it back, so signing out from the menu can interrupt one.
QCoro::Task<> VpnConnectScreenState::disconnectVpn() {
    if (_disconnectBusy)
        co_return;
    QPointer<VpnConnectScreenState> self(this);
    _disconnectBusy = true;
    _errorText.reset();
    Q_EMIT changed();
    const std::shared_ptr<VpnService> vpn = _vpn;
    std::exception_ptr failure;
    try {
        co_await vpn->disconnect(u"USER_BUTTON"_s);
    } catch (...) {
        failure = std::current_exception();
    }
    // The busy flag is reset before the failure is passed on, otherwise the button would stay
    // blocked.
    if (self) {
        _disconnectBusy = false;
        Q_EMIT changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VpnConnectScreenState::_cancelSubscription() {
    QPointer<VpnConnectScreenState> self(this);
    _cancelAsked = true;
    Q_EMIT cancelConfirmRequested();
    // Waiting starts only after the request signal has returned, so the dialog must answer later,
    // not from within that signal's handler.
    const bool yes = co_await qCoro(this, &VpnConnectScreenState::cancelAnswered);
    if (!self)
        co_return;
    if (!yes) {
        _cancelAsked = false;
        co_return;
    }
    _cancelling = true;
    Q_EMIT changed();
    const ApiClient api = _api;
    std::optional<QString> failure;
    std::exception_ptr signOutFailure;
    try {
        co_await api.cancelSubscription();
        // Fetches the profile again so that the pill and the menu show the cancellation. Its
        // request failures are handled there; only a failed sign-out reaches the catch below.
        if (self)
            co_await _loadMe();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (failure && self) {
        signOutFailure = (co_await _signOutIfRejected(*failure)).failure;
        if (self) {
            _errorText = withoutExceptionPrefix(*failure);
            Q_EMIT changed();
        }
    }
    if (self) {
        _cancelling = false;
        _cancelAsked = false;
        Q_EMIT changed();
    }
    if (signOutFailure)
        std::rethrow_exception(signOutFailure);
}

QCoro::Task<> VpnConnectScreenState::_logoutFromMenu() {
    // Copied first, because the screen may be gone when the disconnect ends.
    const LogoutCallback onLogout = _onLogout;
    co_await disconnectVpn();
    co_await onLogout();
}

// Every state but active counts as not resumed, including a visible window that has lost the
// focus.
void VpnConnectScreenState::onLifecycleChange(Qt::ApplicationState state) {
    if (!_disposed)
        _vpn->setAppResumed(state == Qt::ApplicationActive);
}

void VpnConnectScreenState::dispose() {
    if (_disposed)
        return;
    // Set first, so work that resumes during or after the ending leaves the screen's state alone.
    _disposed = true;
    // A confirmation still awaited is answered "no", so the cancellation waiting for it ends with
    // the screen rather than waiting for ever.
    if (_cancelAsked && !_cancelling)
        Q_EMIT cancelAnswered(false);
    _figures->model().setConnected(false);
    if (QGuiApplication* const app = guiApplication())
        disconnect(app, &QGuiApplication::applicationStateChanged, this,
                   &VpnConnectScreenState::onLifecycleChange);
    // The disconnect is started before the service is disposed, and its coroutine holds a share of
    // the service until it finishes.
    async::fireAndForget(disconnectAndRelease(_vpn));
    _vpn->dispose();
}
