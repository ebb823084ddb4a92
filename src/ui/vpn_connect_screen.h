#pragma once

#include "api/api_client.h"
#include "common/async.h"
#include "common/json.h"
#include "session/session_figures.h"
#include "session/vpn_status.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class SessionFiguresView;
class VpnService;

// Time limits of the main screen, with the product's values; tests shorten them.
struct VpnConnectScreenTimings {
    // The profile request.
    std::chrono::milliseconds profileLimit{8'000};
    // The live figures' renewal.
    SessionFiguresTimings figures;
};

// The main screen's state: the VPN session it owns, the latest engine report, the power button
// with its busy states and error line, the subscription profile, the menu, and the sign-out that
// a rejected session turns into. Ending the screen (dispose) tears the VPN down.
class VpnConnectScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client flow makes the main screen's state")
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The status area's texts, in the current language.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString modeLine READ modeLine NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The subscription pill, shown once the profile has arrived.
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY changed)
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed)
    // Whether the menu offers cancelling the subscription.
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY changed)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
    // The live figures of a connected session.
    Q_PROPERTY(SessionFiguresView* figures READ figures CONSTANT)

public:
    using Timings = VpnConnectScreenTimings;
    using StatusCallback = std::function<void(const AppVpnStatus&)>;
    using DeadTunnelCallback = std::function<QCoro::Task<>()>;
    using LogoutCallback = std::function<QCoro::Task<>()>;
    // Makes the screen's one VPN session service, given its dead-tunnel and status handlers.
    using VpnServiceFactory =
        std::function<std::shared_ptr<VpnService>(DeadTunnelCallback onDeadTunnel, StatusCallback onStatus)>;

    // Runs work once the application's first frame is on the screen; without one it runs at once.
    using AfterFirstFrame = async::Deferral;

    // Creates the service; once the first frame is on the screen, starts its adoption of a running
    // session and the profile request (which load the network's TLS library and start processes).
    VpnConnectScreenState(QString email, ApiClient api, LogoutCallback onLogout,
                          const VpnServiceFactory& makeService, Timings timings = {},
                          const AfterFirstFrame& afterFirstFrame = {}, QObject* parent = nullptr);
    ~VpnConnectScreenState() override;

    const QString& email() const { return _email; }
    const AppVpnStatus& status() const { return _status; }
    bool connected() const { return _status.isConnected(); }
    bool busy() const { return _connectBusy || _disconnectBusy; }
    QString statusLine() const;
    QString modeLine() const;
    QString headline() const;
    QString caption() const;
    bool hasError() const { return _errorText.has_value(); }
    QString errorText() const { return _errorText.value_or(QString()); }
    bool hasProfile() const { return _profile.has_value(); }
    bool cancelled() const;
    QString pillText() const;
    bool canCancel() const;
    bool cancelling() const { return _cancelling; }
    bool disposed() const { return _disposed; }
    SessionFiguresView* figures() const { return _figures; }

    // The power button; does nothing while busy.
    Q_INVOKABLE void toggle();
    // A menu entry by its selection value ("lang_ru", "lang_en", "lang_hi", "referrals", "cancel",
    // "logout").
    Q_INVOKABLE void chooseMenu(const QString& value);
    // The answer of the cancellation dialog; closing it any other way answers false.
    Q_INVOKABLE void answerCancel(bool yes);

    QCoro::Task<> _loadMe();
    QCoro::Task<> _handleAuthError(QString failure);
    // _handleAuthError, with a sign-out that fails (a credential store that refuses the removal)
    // handed back rather than thrown, so that the caller still resets its busy flag, shows its line
    // and tears down first, then passes the failure on.
    struct SignOut {
        std::exception_ptr failure;
    };
    QCoro::Task<SignOut> _signOutIfRejected(QString failure);
    QCoro::Task<> _toggle();
    QCoro::Task<> disconnectVpn();
    QCoro::Task<> _cancelSubscription();
    QCoro::Task<> _logoutFromMenu();
    // "—" for none, else the local date of the moment `seconds` after 1970-01-01 UTC, dd.MM.yyyy.
    static QString _formatUntil(std::optional<double> seconds);
    void onLifecycleChange(Qt::ApplicationState state);
    // Ends the screen: disconnects the VPN ("SCREEN_DISPOSE") and ends the service. Runs once.
    void dispose();

Q_SIGNALS:
    void changed();
    // The referrals sheet is to be opened.
    void referralsRequested();
    // The cancellation dialog is to be shown; it answers through answerCancel.
    void cancelConfirmRequested();
    void cancelAnswered(bool yes);

private:
    static QCoro::Task<> notifyDeadTunnel(QPointer<VpnConnectScreenState> self);
    void _onStatus(const AppVpnStatus& status);

    QString _email;
    ApiClient _api;
    LogoutCallback _onLogout;
    Timings _timings;
    std::shared_ptr<VpnService> _vpn;
    SessionFiguresView* _figures = nullptr;
    AppVpnStatus _status = AppVpnStatus::initial();
    bool _connectBusy = false;
    bool _disconnectBusy = false;
    std::optional<QString> _errorText;
    std::optional<Json> _profile;
    bool _cancelling = false;
    // The cancellation's dialog is shown or its request runs: the menu entry does nothing then.
    bool _cancelAsked = false;
    bool _disposed = false;
};
