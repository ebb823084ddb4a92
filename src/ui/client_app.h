#pragma once

#include "api/api_client.h"
#include "common/json.h"
#include "ui/api_handle.h"
#include "ui/vpn_connect_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

// Time limits and pauses of the client flow, with the product's values; tests shorten them.
struct ClientAppTimings {
    // How long the start waits for the stored session's check before it fetches the public info.
    std::chrono::milliseconds restoreLimit{5'000};
    // The backend check of a stored session.
    std::chrono::milliseconds sessionCheckLimit{8'000};
    // Attempt n of a sign-in waits (n - 1) times this first.
    std::chrono::milliseconds loginRetryPause{600};
};

// The home screen's state: which of the sign-in, payment and main screens is shown, the sign-in
// with its retries and messages, the restored session, and signing out. It owns the one ApiClient
// of the screens and makes the main screen's view-model while an e-mail is signed in.
class ClientAppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's start makes the one client flow")
    // "signIn", "payment" or "main".
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    // The e-mail field's content; it outlives every rebuild of the sign-in screen.
    Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY emailTextChanged)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasLoginMessage READ hasLoginMessage NOTIFY changed)
    Q_PROPERTY(QString loginMessage READ loginMessage NOTIFY changed)
    Q_PROPERTY(QString paymentEmail READ paymentEmail NOTIFY changed)
    // Figures for the tariff and help sheets, from the public information or their defaults.
    Q_PROPERTY(QVariant priceRub READ priceRub NOTIFY changed)
    Q_PROPERTY(int days READ days NOTIFY changed)
    Q_PROPERTY(QVariant referralTotalDays READ referralTotalDays NOTIFY changed)
    Q_PROPERTY(QString supportEmail READ supportEmail NOTIFY changed)
    Q_PROPERTY(VpnConnectScreenState* mainScreen READ mainScreen NOTIFY mainScreenChanged)
    // The one API client, as the payment screen and the referrals sheet take it.
    Q_PROPERTY(ApiHandle* api READ apiHandle CONSTANT)

public:
    using Timings = ClientAppTimings;
    using LogoutCallback = std::function<QCoro::Task<>()>;
    // Makes the main screen's view-model for a signed-in e-mail; the client flow owns the result.
    using MainScreenFactory =
        std::function<VpnConnectScreenState*(QString email, ApiClient api, LogoutCallback onLogout)>;

    // Runs `work` once the application's first frame is on the screen; the stored session's check
    // with the backend and the public information wait for it, since nothing of them is drawn on a
    // first screen. Without one they run at once.
    using AfterFirstFrame = VpnConnectScreenState::AfterFirstFrame;

    // Starts the session restore at once (without waiting for it).
    ClientAppState(ApiClient api, MainScreenFactory mainScreenFactory, Timings timings = {},
                   AfterFirstFrame afterFirstFrame = {}, QObject* parent = nullptr);
    ~ClientAppState() override;

    QString screen() const;
    const QString& emailText() const { return _emailText; }
    void setEmailText(const QString& text);
    QString email() const { return _email.value_or(QString()); }
    bool busy() const { return _busy; }
    // True once the start has looked up the stored session (found or not, or the look-up failed):
    // from then on the screen choice shows a stored session.
    bool hasLookedUpSession() const { return _sessionLookedUp; }
    bool hasLoginMessage() const { return _loginMessage.has_value(); }
    QString loginMessage() const { return _loginMessage.value_or(QString()); }
    bool needsPayment() const { return _needsPayment; }
    QString paymentEmail() const { return _paymentEmail.value_or(QString()); }
    QVariant priceRub() const;
    int days() const;
    QVariant referralTotalDays() const;
    QString supportEmail() const;
    VpnConnectScreenState* mainScreen() const { return _mainScreen; }
    const ApiClient& api() const { return _api; }
    ApiHandle* apiHandle() const { return _apiHandle; }

    // For the views, which cannot await.
    Q_INVOKABLE void login();
    Q_INVOKABLE void afterPaid();
    Q_INVOKABLE void backFromPayment();
    Q_INVOKABLE void showLegal(const QString& kind);

    // The text of the display that replaces a part of a screen that cannot be built.
    Q_INVOKABLE static QString errorDisplayText(const QString& description);

    QCoro::Task<> _bootstrap();
    // Looks up the stored session, shows it, then checks it with the backend.
    QCoro::Task<> _restoreSession();
    QCoro::Task<> _checkStoredSession(QString email);
    QCoro::Task<> _loadInfo();
    QCoro::Task<> _login();
    QCoro::Task<> _afterPaid();
    QCoro::Task<> _logout();
    QCoro::Task<> _showLegal(QString kind);

Q_SIGNALS:
    void changed();
    void screenChanged();
    void emailTextChanged();
    void mainScreenChanged();
    // A legal text has arrived and is to be shown in a dialog ("—" for an empty one).
    void legalTextReady(const QString& text);
    // The start has looked up the stored session; emitted once.
    void sessionLookedUp();

private:
    static QCoro::Task<> logoutOf(QPointer<ClientAppState> self);
    // The state-change step: shows the screen the fields now ask for and notifies the views.
    void _update();

    ApiClient _api;
    ApiHandle* _apiHandle;
    MainScreenFactory _mainScreenFactory;
    Timings _timings;
    AfterFirstFrame _afterFirstFrame;
    QString _emailText;
    std::optional<QString> _email;
    bool _busy = false;
    std::optional<QString> _loginMessage;
    bool _needsPayment = false;
    std::optional<QString> _paymentEmail;
    std::optional<Json> _publicInfo;
    QPointer<VpnConnectScreenState> _mainScreen;
    QString _shownScreen;
    bool _sessionLookedUp = false;
};
