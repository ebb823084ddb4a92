// The public teardown, and the probe of the engine's own adapter and routes that tells it whether
// anything of a session is left.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/errors.h"

DataplaneState WindowsVpnEngine::parseDataplaneState(const QString& output) {
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    const QStringList parts = lines.last().trimmed().split(QLatin1Char('|'));
    if (parts.size() < 5)
        return {};
    DataplaneState state;
    state.tunUp = parts[0].toLower() == QLatin1String("true");
    state.tunIp = parts[1];
    const qint64 halfLow = parts[2].toLongLong();
    const qint64 halfHigh = parts[3].toLongLong();
    state.routes = halfLow >= 1 && halfHigh > 0;
    state.bypass = parts[4].toLongLong() > 0;
    return state;
}

QCoro::Task<DataplaneState> WindowsVpnEngine::_probeOwnedDataplane() {
    const QString script =
        QStringLiteral(
            "$ad = Get-NetAdapter -Name 'VpnLindra' -ErrorAction SilentlyContinue\n"
            "$tunUp = [bool]($ad -and $ad.Status -eq 'Up')\n"
            "$ip = ''\n"
            "if ($tunUp) {\n"
            "  $a = Get-NetIPAddress -InterfaceAlias 'VpnLindra' -AddressFamily IPv4 -ErrorAction "
            "SilentlyContinue |\n"
            "    Select-Object -First 1\n"
            "  if ($a) { $ip = '{0}/{1}' -f $a.IPAddress, $a.PrefixLength }\n"
            "}\n"
            "$r1 = @(Get-NetRoute -DestinationPrefix '0.0.0.0/1' -ErrorAction SilentlyContinue |\n"
            "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
            "$r2 = @(Get-NetRoute -DestinationPrefix '128.0.0.0/1' -ErrorAction SilentlyContinue |\n"
            "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
            "$by = @(Get-NetRoute -DestinationPrefix '%1/32' -ErrorAction SilentlyContinue).Count\n"
            "Write-Output ('{0}|{1}|{2}|{3}|{4}' -f $tunUp, $ip, $r1, $r2, $by)")
            .arg(_platform.settings.VpnServerIp);
    const ProcessResult result =
        co_await _runPowerShell(_platform, script, _platform.timings.dataplaneProbeLimit);
    co_return parseDataplaneState(result.stdOut);
}

QCoro::Task<> WindowsVpnEngine::disconnect() {
    QPointer<WindowsVpnEngine> self(this);
    // The stop acts for its own generation: once a newer connect has begun, what is on the machine
    // is that attempt's, and the stop leaves it and its state alone.
    const qint64 g = ++_generation;
    const auto superseded = [this, g] { return _generation != g; };
    _cancelWatcher();

    // The fallback's failure is the one failure of a disconnect; it is passed on at once.
    bool restored = true;
    try {
        co_await _setProxy();
    } catch (...) {
        restored = false;
    }
    if (!self)
        throw engineDestroyed();
    if (!restored)
        co_await _clearOurProxyIfPresent(_platform);
    if (!self)
        throw engineDestroyed();
    if (superseded())
        co_return;

    co_await _stopOurXray(QStringLiteral("disconnect"), g);
    if (!self)
        throw engineDestroyed();
    if (superseded())
        co_return;
    const QList<qint64> leftover = co_await _findOwnedXrayPidsByPath();
    if (!self)
        throw engineDestroyed();
    const DataplaneState state = co_await _probeOwnedDataplane();
    if (!self)
        throw engineDestroyed();
    if (superseded())
        co_return;
    if (!leftover.isEmpty() || state.tunUp || state.routes || state.bypass) {
        QStringList ids;
        for (const qint64 pid : leftover)
            ids << QString::number(pid);
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        co_await _diag(QStringLiteral("disconnect_guard_retry leftover_pids=%1 tun=%2 routes=%3")
                           .arg(ids.join(QLatin1Char(',')), flag(state.tunUp), flag(state.routes)));
        if (!self)
            throw engineDestroyed();
        if (superseded())
            co_return;
        co_await _stopOurXray(QStringLiteral("disconnect_guard"), g);
        if (!self)
            throw engineDestroyed();
        if (superseded())
            co_return;
    }
    try {
        co_await _clearOurProxyIfPresent(_platform);
    } catch (...) {
        // The proxy was restored above; a second clearing that fails changes nothing.
    }
    if (!self)
        throw engineDestroyed();
    if (superseded())
        co_return;
    _mode.clear();
    _emit(QStringLiteral("DISCONNECTED"));
}
