// The VPN link the backend hands out, made into the proxy core's configuration and written as the
// engine writes it. The first byte picks the phase (proxy or TUN) and whether an uplink is known.

#include "common/errors.h"
#include "common/json.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    fuzz::ensureApplication();
    static WindowsVpnEngine engine([](const AppVpnStatus&) {}, EnginePlatform{});
    const bool tun = data[0] & 1;
    const std::optional<QString> uplink =
        data[0] & 2 ? std::optional<QString>(QStringLiteral("Ethernet")) : std::nullopt;
    try {
        const Json config =
            engine._configFromVless(fuzz::text(data + 1, size - 1), tun, uplink, ProxyCredentials::random());
        static_cast<void>(json::dumpIndented(config, 2));
        static_cast<void>(WindowsVpnEngine::outboundSummary(config, tun, uplink));
    } catch (const AppError&) {
        // A link that cannot be used is a failure with a text.
    }
    return 0;
}
