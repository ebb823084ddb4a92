#pragma once

#include "app/host_window.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "session/vpn_engine.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class ClientAppState;
class KeyValueStore;
class QQmlApplicationEngine;

namespace app {

// The limits of the start sequence, with the product's values; tests shorten them.
struct StartTimings {
    // How long the start waits for the stale-proxy clean-up (which goes on after it).
    std::chrono::milliseconds staleProxyLimit{3'000};
    // How long the start waits for the language.
    std::chrono::milliseconds languageLimit{2'000};
    // How long the window waits for the stored session to be looked up, so that a signed-in start
    // shows the main screen from its first frame (a slow secure store shows the sign-in screen
    // until the look-up ends). It ends with the language limit, counted from the language step's
    // start, whichever comes first.
    std::chrono::milliseconds sessionLookupLimit{1'000};
};

// What the application needs of the machine, made once and kept for the whole process.
struct AppPlatform {
    KeyValueStore* preferences = nullptr;
    KeyValueStore* secure = nullptr;
    EnginePlatform engine;
    // Makes the one engine of a VPN session service.
    VpnEngineFactory engineFactory;
    // Where the API client sends its requests.
    QStringList apiBaseUrls;
};

// The real machine: Qt's per-user settings, the credential store, child processes and directories.
AppPlatform systemPlatform();

// The start sequence and the root's lifetime: prepares the process in its fixed order, then shows
// the root with the one client flow; starts a stale-proxy clean-up when the window goes away and
// when the root ends.
class AppBootstrap : public QObject {
    Q_OBJECT
public:
    AppBootstrap(AppPlatform platform, StartTimings timings = {}, QObject* parent = nullptr);
    ~AppBootstrap() override;

    // Runs the start sequence and opens the window; false when the window cannot be made.
    QCoro::Task<bool> run(QQmlApplicationEngine& engine);
    // Starts run() without waiting; when the window cannot be made, the event loop ends with 1.
    void start(QQmlApplicationEngine& engine);

    ClientAppState* clientApp() const { return _clientApp.get(); }
    host::HostWindow& hostWindow() { return _hostWindow; }

private:
    static QCoro::Task<> _runOrQuit(AppBootstrap* bootstrap, QQmlApplicationEngine* engine);
    void _startStaleProxyCleanup();

    AppPlatform _platform;
    StartTimings _timings;
    std::unique_ptr<ClientAppState> _clientApp;
    host::HostWindow _hostWindow;
};

} // namespace app
