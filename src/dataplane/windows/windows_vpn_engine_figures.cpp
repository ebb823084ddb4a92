// The live figures of a full tunnel: Windows' own counters of the core's adapter, asked by its name.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/windows/adapter_statistics.h"

#include <algorithm>
#include <limits>

namespace {

// The adapter the core creates for a full tunnel (its "tun" inbound's name).
const QString kTunAdapter = QStringLiteral("VpnLindra");

qint64 clamped(std::uint64_t octets) {
    return qint64(std::min<std::uint64_t>(octets, std::uint64_t(std::numeric_limits<qint64>::max())));
}

} // namespace

std::optional<TrafficCounters> windowsAdapterTraffic(const QString& alias) {
    const std::optional<adapter_statistics::Octets> octets =
        adapter_statistics::ofAlias(alias.toStdWString());
    if (!octets)
        return std::nullopt;
    return TrafficCounters{clamped(octets->in), clamped(octets->out)};
}

QCoro::Task<std::optional<TrafficCounters>> WindowsVpnEngine::readTraffic() {
    if (_mode != QLatin1String("tun") || !_platform.adapterTraffic)
        co_return std::nullopt;
    try {
        co_return _platform.adapterTraffic(kTunAdapter);
    } catch (...) {
        co_return std::nullopt;
    }
}
