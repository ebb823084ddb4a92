// The proxy-core configuration written before every start of the core: only the user id and the
// TLS fingerprint come from the VLESS link; server, port, transport, path and names are fixed.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/vless_link.h"

#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/stdout_log.h"

#include <set>

namespace {

// Shared by the tun and socks inbounds. With routeOnly the sniffed host name serves to choose a
// routing rule, while the connection still goes to the address the client asked for. The http
// inbound does without it, since an HTTP proxy request names its host itself.
Json sniffing() {
    return Json{{"enabled", true}, {"destOverride", Json::array({"http", "tls"})}, {"routeOnly", true}};
}

} // namespace

// Reads the pair back from the config.json that _writeXrayConfig leaves in the same directory. A
// failure of any kind, from finding the directory to parsing the file, comes back as nullopt, so
// callers have one "not known" case and no exception to handle.
QCoro::Task<std::optional<ProxyCredentials>> WindowsVpnEngine::_runningProxyCredentials() {
    try {
        const QString dir = co_await _dir();
        co_return ProxyCredentials::ofConfigFile(joinPath(dir, QStringLiteral("config.json")));
    } catch (...) {
        co_return std::nullopt;
    }
}

// Builds the document in memory and writes nothing. Both stages of a connect share this shape: the
// two local proxy inbounds are present either way, and tun adds the adapter inbound and, when an
// uplink is named, the socket binding.
Json WindowsVpnEngine::_configFromVless(const QString& link, bool tun, const std::optional<QString>& uplink,
                                        const ProxyCredentials& credentials) const {
    const VlessLink parts = readVlessLink(link);
    const QString uuid = parts.userInfo;
    if (uuid.isEmpty())
        throw AppError::invalidArgument(QStringLiteral("Invalid VLESS link (missing UUID)"));
    // The default stands in only for an absent fingerprint; a value that is present is passed on
    // as it is.
    const QString fingerprint = parts.fingerprint.value_or(QStringLiteral("chrome"));

    const Settings& settings = _platform.settings;
    const std::string apiHost = json::str(settings.ApiHost());
    // An absent uplink and an empty one are the same from here on: the tunnel gets "auto" and no
    // socket binding is written.
    const std::string uplinkAlias = json::str(uplink.value_or(QString()));
    // This method is no coroutine and cannot wait for _dir(), so it takes the cached directory.
    // Until that is filled, the error log goes to the process's working directory.
    const QString logDir = _dirCache.value_or(QStringLiteral("."));

    // One account for both local listeners: a program on this machine has to present this pair to
    // use either port.
    const Json accounts =
        Json::array({Json{{"user", json::str(credentials.user)}, {"pass", json::str(credentials.password)}}});
    Json inbounds = Json::array();
    if (tun) {
        // The two half-size prefixes together cover all of IPv4 and, being longer than the default
        // route's zero-length prefix, win over it without replacing it. A /32 route to the server
        // is longer still and stays outside the tunnel. The adapter name is also what
        // _probeOwnedDataplane searches for, so the two must change together.
        inbounds.push_back(
            Json{{"tag", "tun-in"},
                 {"protocol", "tun"},
                 {"settings",
                  Json{{"name", "VpnLindra"},
                       {"desc", "VPN Lindra"},
                       {"mtu", 1500},
                       {"gateway", Json::array({"10.10.0.1/24"})},
                       {"dns", Json::array({"1.1.1.1", "8.8.8.8"})},
                       {"autoSystemRoutingTable", Json::array({"0.0.0.0/1", "128.0.0.0/1"})},
                       {"autoOutboundsInterface", uplinkAlias.empty() ? std::string("auto") : uplinkAlias}}},
                 {"sniffing", sniffing()}});
    }
    inbounds.push_back(Json{{"tag", "socks"},
                            {"port", kSocksPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "socks"},
                            {"settings", Json{{"auth", "password"}, {"accounts", accounts}, {"udp", true}}},
                            {"sniffing", sniffing()}});
    inbounds.push_back(Json{{"tag", "http"},
                            {"port", kHttpPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "http"},
                            {"settings", Json{{"accounts", accounts}, {"allowTransparent", false}}}});

    // The same host name serves as TLS server name, Host header and outbound address. The
    // certificate is checked against it, so these have to stay in step.
    Json streamSettings{
        {"network", "ws"},
        {"security", "tls"},
        {"tlsSettings",
         Json{{"serverName", apiHost}, {"allowInsecure", false}, {"fingerprint", json::str(fingerprint)}}},
        {"wsSettings", Json{{"path", "/vpn-lindra-connect"}, {"headers", Json{{"Host", apiHost}}}}}};
    // Binds the core's own connection to the physical adapter; otherwise the half routes could
    // send it back into the tunnel that it carries.
    if (tun && !uplinkAlias.empty())
        streamSettings["sockopt"] = Json{{"interface", uplinkAlias}};

    Json user{{"id", json::str(uuid)}, {"encryption", "none"}};
    Json proxy{
        {"tag", "proxy"},
        {"protocol", "vless"},
        {"settings",
         Json{{"vnext",
               Json::array({Json{{"address", apiHost}, {"port", 9443}, {"users", Json::array({user})}}})}}},
        {"streamSettings", streamSettings}};
    Json outbounds = Json::array(
        {proxy,
         Json{{"tag", "direct"}, {"protocol", "freedom"}, {"settings", Json{{"domainStrategy", "UseIPv4"}}}},
         Json{{"tag", "block"}, {"protocol", "blackhole"}, {"settings", Json::object()}}});

    Json hosts = Json::object();
    // The first name is the exit address, a dot and the suffix, mapped to that same address. The
    // API host is written second, so if both names were equal the server address would win.
    hosts[json::str(settings.ExpectedExitIp + QLatin1Char('.') + settings.WildcardDnsSuffix)] =
        json::str(settings.ExpectedExitIp);
    hosts[apiHost] = json::str(settings.VpnServerIp);

    // The set folds equal addresses: a server that is also its own exit gives one entry, otherwise
    // there are two.
    const std::set<std::string> directAddresses{json::str(settings.VpnServerIp),
                                                json::str(settings.ExpectedExitIp)};
    Json directIps = Json::array();
    for (const std::string& address : directAddresses)
        directIps.push_back(address);

    // The first matching rule wins, so order matters. Port 53 is proxied even towards the direct
    // addresses. UDP 443 to an ordinary site passes the first two rules and is blocked, which
    // makes browsers fall back from QUIC to TCP; TCP 443 to that site reaches the last rule and is
    // proxied.
    Json rules = Json::array(
        {Json{{"type", "field"}, {"port", "53"}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}},
         Json{{"type", "field"}, {"ip", directIps}, {"outboundTag", "direct"}},
         Json{{"type", "field"}, {"port", "443"}, {"network", "udp"}, {"outboundTag", "block"}},
         Json{{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}}});

    Json config = Json::object();
    // No access log: it would record every site the user visits.
    config["log"] = Json{{"loglevel", "warning"},
                         {"access", "none"},
                         {"error", json::str(joinPath(logDir, QStringLiteral("error.log")))}};
    config["inbounds"] = inbounds;
    config["outbounds"] = outbounds;
    // Only IPv4 answers are asked for, in line with a tunnel that has only IPv4 routes.
    config["dns"] =
        Json{{"hosts", hosts},
             {"servers",
              Json::array({"https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query", "tcp://1.1.1.1:53"})},
             {"queryStrategy", "UseIPv4"}};
    config["routing"] = Json{{"domainStrategy", "IPIfNonMatch"}, {"rules", rules}};
    return config;
}

// Reads the finished configuration and not the link, so the line shows what the core is given.
// Only the first eight characters of the user id appear, and the local proxy password does not.
QString WindowsVpnEngine::outboundSummary(const Json& config, bool tun,
                                          const std::optional<QString>& uplink) {
    const Json* proxy = nullptr;
    // There is no early exit, so the last outbound tagged "proxy" counts. The pointer leads into
    // config and is valid only as long as config is.
    for (const Json& outbound : config.at("outbounds"))
        if (outbound.value("tag", "") == "proxy")
            proxy = &outbound;
    if (!proxy)
        throw AppError::plain(QStringLiteral("no proxy outbound"));
    const Json& vnext = proxy->at("settings").at("vnext").at(0);
    const Json& user = vnext.at("users").at(0);
    const Json& stream = proxy->at("streamSettings");
    // A missing field becomes the word "null" instead of failing; the user entry built above has
    // no flow, for instance.
    const auto text = [](const Json& object, const char* key) {
        return json::textOrNone(object, key).value_or(QStringLiteral("null"));
    };
    const QString id = text(user, "id");
    // The first arg call fills %1 to %9 and the second fills the lowest ones left, %10 to %12. A
    // new field must keep numbers and arguments in the same order.
    return QStringLiteral("XRAY_CFG_OUTBOUND protocol=%1 address=%2 port=%3 network=%4 security=%5 flow=%6 "
                          "tls_sni=%7 allowInsecure=%8 ws_path=%9 uuid_prefix=%10 tun=%11 uplink=%12")
        .arg(text(*proxy, "protocol"), text(vnext, "address"), text(vnext, "port"), text(stream, "network"),
             text(stream, "security"), text(user, "flow"), text(stream.at("tlsSettings"), "serverName"),
             text(stream.at("tlsSettings"), "allowInsecure"), text(stream.at("wsSettings"), "path"))
        .arg(id.left(8), tun ? QStringLiteral("true") : QStringLiteral("false"),
             uplink.value_or(QStringLiteral("null")));
}

// The parameters are taken by value because the coroutine suspends before it uses them. It returns
// the path of the written file; a write that fails throws with the path and the reason.
QCoro::Task<QString> WindowsVpnEngine::_writeXrayConfig(Json config, bool tun,
                                                        std::optional<QString> uplink) {
    const QString dir = co_await _dir();
    const QString path = joinPath(dir, QStringLiteral("config.json"));
    QString problem;
    if (!writeWholeFile(path, json::dumpIndented(config, 2), &problem))
        throw AppError::plain(QStringLiteral("cannot write %1: %2").arg(path, problem));
    try {
        writeStdoutLine(outboundSummary(config, tun, uplink));
    } catch (...) {
        // The summary line is for people reading the output; a start never fails for it.
    }
    co_return path;
}
