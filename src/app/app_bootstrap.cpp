#include "app/app_bootstrap.h"

#include "api/api_client.h"
#include "api/pinned_http.h"
#include "common/async.h"
#include "common/errors.h"
#ifdef Q_OS_LINUX
#include "dataplane/linux/linux_vpn_engine.h"
#endif
#include "l10n/locale_controller.h"
#include "platform/keychain_store.h"
#include "platform/process_command_runner.h"
#include "platform/process_core_launcher.h"
#include "platform/settings_store.h"
#include "session/vpn_service.h"
#include "ui/client_app.h"
#include "ui/vpn_connect_screen.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace app {

namespace {

// A clean-up whose failure, or whose time limit, nobody is told about.
QCoro::Task<> quietly(QCoro::Task<> work) {
    try {
        co_await std::move(work);
    } catch (...) {
        // Start-up goes on whatever the clean-up does.
    }
}

// The main screen's view-models, each with its own VPN session service over a new engine.
ClientAppState::MainScreenFactory mainScreens(VpnEngineFactory engineFactory,
                                              ClientAppState::AfterFirstFrame afterFirstFrame) {
    return [engineFactory, afterFirstFrame](QString email, ApiClient api,
                                            ClientAppState::LogoutCallback onLogout) {
        const VpnConnectScreenState::VpnServiceFactory makeService =
            [engineFactory](VpnConnectScreenState::DeadTunnelCallback onDeadTunnel,
                            VpnConnectScreenState::StatusCallback onStatus) {
                // Released later: the last reference may go while an engine report is on the stack.
                return std::shared_ptr<VpnService>(
                    new VpnService(std::move(onDeadTunnel), std::move(onStatus), engineFactory),
                    [](VpnService* service) { service->deleteLater(); });
            };
        return new VpnConnectScreenState(std::move(email), std::move(api), std::move(onLogout), makeService,
                                         {}, afterFirstFrame);
    };
}

// The QML file of the screen the client flow will most likely show first (ClientApp.qml makes it):
// the main screen while a stored session is looked up or once one is found, else the sign-in
// screen.
QString firstScreenFile(const ClientAppState& flow) {
    return !flow.hasLookedUpSession() || flow.mainScreen() != nullptr ? QStringLiteral("VpnConnectScreen.qml")
                                                                      : QStringLiteral("SignInScreen.qml");
}

// The one place that chooses the engine of every VPN session: the Linux data plane on Linux, the
// Windows one elsewhere.
#ifdef Q_OS_LINUX
VpnEngineFactory systemEngineFactory(const EnginePlatform& platform) {
    LinuxEnginePlatform linuxPlatform;
    linuxPlatform.runner = platform.runner;
    linuxPlatform.launcher = platform.launcher;
    linuxPlatform.stateDirectory = platform.appSupportDirectory;
    linuxPlatform.runsAsRoot = ::geteuid() == 0;
    // pkexec runs only the helper an administrator installed; a caller that is root already may use
    // the one built beside the application.
    const QString installed = QStringLiteral(VPNLINDRA_HELPER_PATH);
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/vpn-lindra-helper");
    linuxPlatform.helperProgram =
        linuxPlatform.runsAsRoot && QFileInfo(beside).isExecutable() ? beside : installed;
    linuxPlatform.settings = platform.settings;
    return [linuxPlatform](VpnEngine::StatusCallback onStatus) -> std::unique_ptr<VpnEngine> {
        return std::make_unique<LinuxVpnEngine>(std::move(onStatus), linuxPlatform);
    };
}
#else
VpnEngineFactory systemEngineFactory(const EnginePlatform& platform) {
    return [platform](VpnEngine::StatusCallback onStatus) -> std::unique_ptr<VpnEngine> {
        return std::make_unique<WindowsVpnEngine>(std::move(onStatus), platform);
    };
}
#endif

} // namespace

AppPlatform systemPlatform() {
    // Process-wide and never destroyed: clean-ups started at the very end still use them.
    static SettingsStore* const preferences = new SettingsStore();
    static KeychainStore* const secure = new KeychainStore();
    static ProcessCommandRunner* const runner = new ProcessCommandRunner();
    static ProcessCoreLauncher* const launcher = new ProcessCoreLauncher();

    AppPlatform platform;
    platform.preferences = preferences;
    platform.secure = secure;
    platform.engine.runner = runner;
    platform.engine.launcher = launcher;
    platform.engine.appSupportDirectory = [] {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    };
    platform.engine.tempDirectory = [] {
        return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    };
    platform.engine.applicationDirectory = [] { return QCoreApplication::applicationDirPath(); };
    platform.engine.environment = [](const QString& name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
            return std::nullopt;
        return qEnvironmentVariable(name.toLocal8Bit().constData());
    };
    platform.engineFactory = systemEngineFactory(platform.engine);
    platform.apiBaseUrls = ApiClient::configuredBaseUrls();
    return platform;
}

AppBootstrap::AppBootstrap(AppPlatform platform, StartTimings timings, QObject* parent)
    : QObject(parent), _platform(std::move(platform)), _timings(timings) {}

AppBootstrap::~AppBootstrap() {
    // The root ends: its view lets go of the client flow, whose screens are deleted now rather than
    // by the event loop, which may not run again; then the client flow (and with it any main screen
    // and its VPN) ends.
    if (QQuickWindow* window = _hostWindow.window()) {
        window->setProperty("clientApp", QVariant::fromValue<ClientAppState*>(nullptr));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    _clientApp.reset();
    _startStaleProxyCleanup();
}

void AppBootstrap::_startStaleProxyCleanup() {
    async::fireAndForget(quietly(WindowsVpnEngine::clearStaleSystemProxy(_platform.engine)));
}

void AppBootstrap::start(QQmlApplicationEngine& engine) {
    async::fireAndForget(_runOrQuit(this, &engine));
}

QCoro::Task<> AppBootstrap::_runOrQuit(AppBootstrap* bootstrap, QQmlApplicationEngine* engine) {
    if (!co_await bootstrap->run(*engine)) {
        // Queued, so that it also ends a loop that has not started yet.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

QCoro::Task<bool> AppBootstrap::run(QQmlApplicationEngine& engine) {
    installAppSecurity();

    async::fireAndForget(quietly(async::withTimeout(WindowsVpnEngine::clearStaleSystemProxy(_platform.engine),
                                                    _timings.staleProxyLimit)));

    // What no first screen draws waits for the window's first frame: the country refinement of a
    // first start's language, the stored session's check, the main screen's VPN adoption and
    // profile, and the public information. (The language controller outlives this start.)
    const async::Deferral afterFirstFrame = [self =
                                                 QPointer<AppBootstrap>(this)](std::function<void()> work) {
        if (self)
            self->_hostWindow.afterFirstFrame(self, [work = std::move(work)](QQuickWindow*) { work(); });
    };

    LocaleController& locale = localeController();
    LocaleOptions localeOptions;
    localeOptions.refinementStart = afterFirstFrame;
    // The plain HTTP client (and the TLS library with it) is made by the first country request.
    locale.setServices(
        _platform.preferences,
        [self = QPointer<AppBootstrap>(this)]() -> QNetworkAccessManager* {
            if (!self)
                return nullptr;
            HttpClient* client = newHttpClient(self);
            client->setBodyLimit(kSmallAnswerLimit);
            return client;
        },
        std::move(localeOptions));
    // The toolkit's own texts stay in one locale; every text of the application is the catalogue's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QElapsedTimer languageStep;
    languageStep.start();
    try {
        co_await async::withTimeout(locale.init(), _timings.languageLimit);
    } catch (...) {
        // The first screen shows in whatever language the controller holds now.
    }

    _clientApp = std::make_unique<ClientAppState>(
        ApiClient(*_platform.preferences, *_platform.secure, {}, _platform.apiBaseUrls),
        mainScreens(_platform.engineFactory, afterFirstFrame), ClientAppState::Timings{}, afterFirstFrame);
    // The window and its first screen load on the engine's own thread while a stored session is
    // looked up and the text system is readied here.
    _hostWindow.prepare(engine, {firstScreenFile(*_clientApp)});
    // The look-up is waited for only within the language step's limit: the first screen comes no
    // later than that limit after the language step began, whatever the stores do.
    const auto lookupLimit =
        std::min(_timings.sessionLookupLimit,
                 _timings.languageLimit - std::chrono::milliseconds(languageStep.elapsed()));
    if (!_clientApp->hasLookedUpSession() && lookupLimit.count() > 0)
        co_await qCoro(_clientApp.get(), &ClientAppState::sessionLookedUp, lookupLimit);
    engine.setInitialProperties({{QStringLiteral("clientApp"), QVariant::fromValue(_clientApp.get())}});
    if (!_hostWindow.open(engine))
        co_return false;
    // The window going away detaches the application from its view.
    connect(_hostWindow.window(), &QQuickWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            _startStaleProxyCleanup();
    });
    co_return true;
}

} // namespace app
