// The live figures of a session: the counters of our own table, read by the helper ("counters").

#include "dataplane/linux/linux_vpn_engine.h"

#include "dataplane/linux/helper_rules.h"

#include <algorithm>
#include <limits>

namespace {

// Counts above 2^63-1 are capped there, because a plain cast of a larger value would turn
// negative.
qint64 clamped(unsigned long long bytes) {
    return qint64(std::min<unsigned long long>(bytes, std::numeric_limits<qint64>::max()));
}

} // namespace

QCoro::Task<std::optional<TrafficCounters>> LinuxVpnEngine::readTraffic() {
    // Outside tun mode, or before our rules are in place, the helper is not started at all.
    if (_mode != QLatin1String("tun") || !_rulesApplied)
        co_return std::nullopt;
    const QStringList arguments{QStringLiteral("counters")};
    const ProcessResult read = co_await _runHelper(arguments, _platform.timings.countersLimit);
    if (read.exitCode != 0)
        co_return std::nullopt;
    const std::optional<helper_rules::Counters> counters =
        helper_rules::parseCountersLine(read.stdOut.toStdString());
    // Exit status 0 is not enough: the helper also ends with 0 after printing "absent".
    if (!counters)
        co_return std::nullopt;
    co_return TrafficCounters{clamped(counters->received), clamped(counters->sent)};
}
