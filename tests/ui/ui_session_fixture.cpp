/*
 * Plays back connection behaviour from a Script that the test shares with each engine made here.
 * SessionDoubles nests the factories: mainScreens() builds screens around services(), which builds
 * a VpnService around engines(), which hands the script to a new ScriptedVpnEngine. Calls travel
 * down that chain and are logged in the script; states travel back up through the status callback.
 * The engine's _mode doubles as its "connected" flag, so it has to be set or cleared before the
 * state is reported.
 */
#include "ui_session_fixture.h"

#include "common/async.h"
#include "common/errors.h"

using namespace std::chrono_literals;

ScriptedVpnEngine::ScriptedVpnEngine(StatusCallback onStatus, std::shared_ptr<Script> script)
    : _onStatus(std::move(onStatus)), _script(std::move(script)) {}

void ScriptedVpnEngine::_report(const QString& state) {
    _onStatus(AppVpnStatus(QStringLiteral("00:00:00"), 0, 0, 0, 0, state, _mode));
}

QCoro::Task<> ScriptedVpnEngine::connect(QString vlessLink) {
    // The outcome is read after the wait, so a test may still change failure, timeout or mode
    // while the state is "CONNECTING".
    const std::shared_ptr<Script> script = _script;
    script->calls << QStringLiteral("connect ") + vlessLink;
    _report(QStringLiteral("CONNECTING"));
    co_await async::sleep(script->connectTime);
    // With both set, timeout wins and the failure text is ignored.
    if (script->timeout || script->failure) {
        const AppError error =
            script->timeout ? AppError::timeout(script->connectTime) : AppError::plain(*script->failure);
        _lastError = error.message();
        _mode.clear();
        _report(QStringLiteral("DISCONNECTED"));
        throw error;
    }
    // Cleared on success only: until then lastError() still gives the previous attempt's message.
    _lastError.reset();
    _mode = script->mode;
    _report(QStringLiteral("CONNECTED"));
}

QCoro::Task<> ScriptedVpnEngine::disconnect() {
    _script->calls << QStringLiteral("disconnect");
    co_await async::sleep(10ms);
    _mode.clear();
    _report(QStringLiteral("DISCONNECTED"));
}

QCoro::Task<bool> ScriptedVpnEngine::reconcileExistingSession(QString reason) {
    const std::shared_ptr<Script> script = _script;
    script->calls << QStringLiteral("reconcile ") + reason;
    // Without adoptAfter nothing is reported and the state stays as it was.
    if (!script->adoptAfter)
        co_return false;
    co_await async::sleep(*script->adoptAfter);
    _mode = script->mode;
    _report(QStringLiteral("CONNECTED"));
    co_return true;
}

QCoro::Task<bool> ScriptedVpnEngine::probeTunnelAlive() {
    _script->calls << QStringLiteral("probe");
    co_return true;
}

QCoro::Task<std::optional<TrafficCounters>> ScriptedVpnEngine::readTraffic() {
    ++_script->trafficReads;
    if (_mode.isEmpty())
        co_return std::nullopt;
    co_return _script->traffic;
}

VpnEngineFactory SessionDoubles::engines() const {
    return [script = script](VpnEngine::StatusCallback report) {
        return std::make_unique<ScriptedVpnEngine>(std::move(report), script);
    };
}

VpnConnectScreenState::VpnServiceFactory SessionDoubles::services() const {
    return [engines = engines()](VpnConnectScreenState::DeadTunnelCallback onDeadTunnel,
                                 VpnConnectScreenState::StatusCallback onStatus) {
        VpnServiceTimings timings;
        timings.grace = 10s;
        timings.reconcileLimit = 2s;
        timings.disconnectLimit = 2s;
        // deleteLater() puts the destruction off to the event loop, so the last reference may be
        // dropped inside one of the service's own callbacks.
        return std::shared_ptr<VpnService>(
            new VpnService(std::move(onDeadTunnel), std::move(onStatus), engines, timings),
            [](VpnService* service) { service->deleteLater(); });
    };
}

ClientAppState::MainScreenFactory SessionDoubles::mainScreens(VpnConnectScreenTimings timings) const {
    return [makeService = services(), timings](QString email, ApiClient api,
                                               ClientAppState::LogoutCallback onLogout) {
        return new VpnConnectScreenState(std::move(email), std::move(api), std::move(onLogout), makeService,
                                         timings);
    };
}
