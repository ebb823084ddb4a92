// Reachability probes: the exit address through the local HTTP proxy and without any proxy, a
// direct TCP connection to a public resolver, and a name lookup through the system resolver. Each
// gives a plain value and never fails.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/reachability.h"

#include <QHostAddress>
#include <QNetworkProxy>

namespace {

const QString kDirectProbeAddress = QStringLiteral("1.1.1.1");
constexpr quint16 kDirectProbePort = 443;

} // namespace

std::optional<QString> WindowsVpnEngine::exitAddressFromBody(const QByteArray& body) {
    return reachability::exitAddressFromBody(body);
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::probeExitIp() {
    QPointer<WindowsVpnEngine> self(this);
    const QString echoService = _platform.settings.IpEchoService;
    const auto limit = _platform.timings.exitProbeLimit;
    const bool open = co_await _portOpen(kHttpPort);
    if (!self || !open)
        co_return std::nullopt;
    // The credentials of the core that runs (also of one an earlier run started).
    const std::optional<ProxyCredentials> credentials = co_await _runningProxyCredentials();
    if (!self)
        co_return std::nullopt;
    co_return co_await reachability::fetchEchoAddress(echoService, localHttpProxy(kHttpPort, credentials),
                                                      limit);
}

QCoro::Task<bool> WindowsVpnEngine::probeTunnelAlive() {
    QPointer<WindowsVpnEngine> self(this);
    const QString expected = _platform.settings.ExpectedExitIp;
    const std::optional<QString> exit = co_await probeExitIp();
    co_return self&& exit == expected;
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::probeSystemExitIp() {
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    co_return co_await reachability::fetchEchoAddress(_platform.settings.IpEchoService, direct,
                                                      _platform.timings.systemExitProbeLimit);
}

QCoro::Task<bool> WindowsVpnEngine::_probeTcp443Direct() {
    co_return co_await reachability::tcpConnects(QHostAddress(kDirectProbeAddress), kDirectProbePort,
                                                 _platform.timings.directTcpProbeLimit);
}

QCoro::Task<bool> WindowsVpnEngine::probeSystemDns() {
    co_return co_await reachability::resolvesToIpv4(_platform.settings.DnsProbeHost,
                                                    _platform.timings.dnsProbeLimit);
}
