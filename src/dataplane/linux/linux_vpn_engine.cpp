// The Linux engine's services: reports, the diagnostic log, the session folder and its files, the
// local ports, the privileged helper, the core's configuration and the probes.

#include "dataplane/linux/linux_vpn_engine.h"

#include "dataplane/linux/helper_rules.h"
#include "dataplane/reachability.h"

#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/stdout_log.h"
#include "platform/core_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>

namespace {

// The diagnostic log is rotated to diag.log.1 once it passes this size.
constexpr qint64 kDiagLogLimit = qint64{256} * 1024;
// The DNS inbound forwards to this fixed address, so a redirected query ends up here whichever
// resolver it was addressed to.
const QString kDnsResolver = QStringLiteral("1.1.1.1");

} // namespace

LinuxVpnEngine::LinuxVpnEngine(StatusCallback onStatus, LinuxEnginePlatform platform)
    : _onStatus(std::move(onStatus)), _platform(std::move(platform)) {}

LinuxVpnEngine::~LinuxVpnEngine() = default;

// The mode is cleared before the status is built, so a DISCONNECTED report carries an empty mode.
// The durations and traffic figures are reported as zero here.
void LinuxVpnEngine::_emit(const QString& state) {
    if (state == QLatin1String("DISCONNECTED"))
        _mode.clear();
    _onStatus(AppVpnStatus(QStringLiteral("00:00:00"), 0, 0, 0, 0, state, _mode));
}

// Empty when no state folder is known; _diag then skips the file and still writes to the standard
// output.
QString LinuxVpnEngine::_dir() const {
    const QString base = _platform.stateDirectory ? _platform.stateDirectory() : QString();
    return base.isEmpty() ? QString() : joinPath(base, QStringLiteral("vpnlindra_v2ray"));
}

QString LinuxVpnEngine::_file(const QString& name) const {
    return joinPath(_dir(), name);
}

// The body never suspends. The message is taken by value, so it belongs to the coroutine and not
// to a caller's temporary.
QCoro::Task<> LinuxVpnEngine::_diag(QString message) {
    const QString line = isoTimestamp(std::chrono::system_clock::now(), Qt::LocalTime) +
                         QStringLiteral(" pid=") + QString::number(QCoreApplication::applicationPid()) +
                         QLatin1Char(' ') + message;
    const QString dir = _dir();
    if (!dir.isEmpty() && QDir().mkpath(dir)) {
        const QString path = _file(QStringLiteral("diag.log"));
        // A missing file has size 0 and is not rotated. The older copy must go first because
        // QFile::rename does not overwrite, and so one earlier log is kept.
        if (QFileInfo(path).size() > kDiagLogLimit) {
            QFile::remove(path + QStringLiteral(".1"));
            QFile::rename(path, path + QStringLiteral(".1"));
        }
        QFile log(path);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log.write((line + QLatin1Char('\n')).toUtf8());
            log.flush();
        }
    }
    // This line carries the message without the time and pid that the file's line has.
    writeStdoutLine(QStringLiteral("VPN_DIAG ") + message);
    co_return;
}

QCoro::Task<bool> LinuxVpnEngine::_portOpen(quint16 port) {
    co_return co_await reachability::localPortOpen(port, _platform.timings.portConnectLimit);
}

// Tries the port up to `attempts` times; zero attempts give false. With the default timings four
// failed attempts take at most about 2.6 seconds, 4 × (400 + 250) ms, because the pause also
// follows the last one.
QCoro::Task<bool> LinuxVpnEngine::_waitPort(quint16 port, int attempts) {
    QPointer<LinuxVpnEngine> self(this);
    const auto pause = _platform.timings.portRetryPause;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool open = co_await _portOpen(port);
        // The engine may be destroyed while this coroutine is suspended, so `self` is tested after
        // each wait before a member is used again.
        if (!self || open)
            co_return open;
        co_await async::sleep(pause);
        if (!self)
            co_return false;
    }
    co_return false;
}

// As root the helper is the program itself; otherwise pkexec is the program and the helper's path
// its first argument, so the exit code may then come from pkexec instead of the helper.
QCoro::Task<ProcessResult> LinuxVpnEngine::_runHelper(QStringList arguments,
                                                      std::optional<std::chrono::milliseconds> limit) {
    CommandSpec command;
    if (_platform.runsAsRoot) {
        command.program = _platform.helperProgram;
        command.arguments = arguments;
    } else {
        command.program = _platform.pkexecProgram;
        command.arguments = QStringList{_platform.helperProgram} + arguments;
    }
    command.limit = limit.value_or(_platform.timings.helperLimit);
    co_return co_await _platform.runner->run(std::move(command));
}

QCoro::Task<std::optional<bool>> LinuxVpnEngine::_rulesPresent() {
    // As an ordinary user the question would go through pkexec and could raise a password prompt,
    // so the answer stays unknown.
    if (!_platform.runsAsRoot)
        co_return std::nullopt;
    const QStringList arguments{QStringLiteral("status")};
    const ProcessResult status = co_await _runHelper(arguments);
    // A failed status run means unknown, not absent. False is kept for a run that succeeded and
    // printed something else, such as a table for another server.
    if (status.exitCode != 0)
        co_return std::nullopt;
    const QString ours = QStringLiteral("present server=") + _platform.settings.VpnServerIp;
    co_return status.stdOut.trimmed() == ours;
}

std::optional<QString> LinuxVpnEngine::newEnoughVersion(const QString& versionOutput) {
    // The multiline option lets ^ match at the start of a later line too, so text printed ahead of
    // the version line does no harm.
    static const QRegularExpression version(QStringLiteral("^V2Ray (\\d+)\\.(\\d+)\\.(\\d+)\\b"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = version.match(versionOutput);
    if (!match.hasMatch())
        return std::nullopt;
    for (int part = 0; part < 3; ++part) {
        bool ok = false;
        const int value = match.captured(part + 1).toInt(&ok);
        // Digits that do not fit an int count as no version.
        if (!ok)
            return std::nullopt;
        // The first part that differs decides. Against 4.27.0, version 5.1.0 passes on its first
        // part, 4.26.9 fails on its second, and 4.27.0 itself runs through the loop and passes.
        if (value != kMinimumCoreVersion[part]) {
            if (value < kMinimumCoreVersion[part])
                return std::nullopt;
            break;
        }
    }
    return match.captured(1) + QLatin1Char('.') + match.captured(2) + QLatin1Char('.') + match.captured(3);
}

std::optional<qint64> LinuxVpnEngine::startTicksOfStat(const QString& stat) {
    // "pid (comm) state ppid ..."; the name may hold anything, so fields count from its last ")".
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return std::nullopt;
    const QStringList fields = stat.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The state is field 3 and the start time field 22 of the whole line.
    constexpr int kStartTimeAfterName = 22 - 3;
    // Index 0 after the name is field 3, so field 22 sits at index 19 and at least 20 fields must
    // follow the name.
    if (fields.size() <= kStartTimeAfterName)
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields.at(kStartTimeAfterName).toLongLong(&ok);
    return ok ? std::optional<qint64>(ticks) : std::nullopt;
}

// Builds the JSON from its arguments and the settings without touching files or processes.
Json LinuxVpnEngine::configFor(const QString& userId, const QString& stateDirectory,
                               const ProxyCredentials& credentials) const {
    const Settings& settings = _platform.settings;
    const std::string apiHost = json::str(settings.ApiHost());
    const auto localInbound = [](const char* tag, quint16 port, const char* protocol, Json inboundSettings) {
        return Json{{"tag", tag},
                    {"port", port},
                    {"listen", "127.0.0.1"},
                    {"protocol", protocol},
                    {"settings", std::move(inboundSettings)}};
    };
    // The socks and http inbounds share one set of accounts. The transparent inbound uses
    // followRedirect to recover the original destination of a connection that nftables redirected.
    // The last two ports come from helper_rules because the table's redirect rules name the same
    // ones.
    Json inbounds = Json::array(
        {localInbound("socks", kSocksPort, "socks",
                      Json{{"auth", "password"}, {"accounts", credentials.accounts()}, {"udp", true}}),
         localInbound("http", kHttpPort, "http",
                      Json{{"accounts", credentials.accounts()}, {"allowTransparent", false}}),
         localInbound("transparent", helper_rules::kTransparentPort, "dokodemo-door",
                      Json{{"network", "tcp"}, {"followRedirect", true}}),
         localInbound("dns", helper_rules::kDnsPort, "dokodemo-door",
                      Json{{"address", json::str(kDnsResolver)}, {"port", 53}, {"network", "udp"}})});

    Json user{{"id", json::str(userId)}, {"encryption", "none"}};
    // The address must be the same server that is passed to the helper's "apply": the table
    // exempts that one address, and the core's connection to a different one would be redirected
    // back to the core.
    Json proxy{
        {"tag", "proxy"},
        {"protocol", "vless"},
        {"settings", Json{{"vnext", Json::array({Json{{"address", json::str(settings.VpnServerIp)},
                                                      {"port", 9443},
                                                      {"users", Json::array({user})}}})}}},
        {"streamSettings",
         Json{{"network", "ws"},
              {"security", "tls"},
              {"tlsSettings", Json{{"serverName", apiHost}, {"allowInsecure", false}}},
              {"wsSettings", Json{{"path", "/vpn-lindra-connect"}, {"headers", Json{{"Host", apiHost}}}}}}}};

    Json config = Json::object();
    // Connections are not logged; warnings and errors go to error.log in the session folder.
    config["log"] = Json{{"loglevel", "warning"},
                         {"access", "none"},
                         {"error", json::str(joinPath(stateDirectory, QStringLiteral("error.log")))}};
    config["inbounds"] = inbounds;
    // With a single outbound and no routing section, v2ray sends the traffic of the four inbounds
    // through this one.
    config["outbounds"] = Json::array({proxy});
    return config;
}

QCoro::Task<std::optional<QString>> LinuxVpnEngine::probeExitIp() {
    QPointer<LinuxVpnEngine> self(this);
    // Copied before the first wait, together with the limit.
    const QString echoService = _platform.settings.IpEchoService;
    const auto limit = _platform.timings.exitProbeLimit;
    // A closed port is noticed within the short connect limit, 400 ms by default, instead of
    // letting the request use up its 12 seconds.
    const bool open = co_await _portOpen(kHttpPort);
    if (!self || !open)
        co_return std::nullopt;
    // The credentials of the core that runs (also of one an earlier run started).
    const auto credentials = ProxyCredentials::ofConfigFile(_file(QStringLiteral("config.json")));
    co_return co_await reachability::fetchEchoAddress(echoService, localHttpProxy(kHttpPort, credentials),
                                                      limit);
}

QCoro::Task<bool> LinuxVpnEngine::probeTunnelAlive() {
    QPointer<LinuxVpnEngine> self(this);
    const QString expected = _platform.settings.ExpectedExitIp;
    const std::optional<QString> exit = co_await probeExitIp();
    // No answer is an empty optional, which never equals the expected address, so a timeout counts
    // as not alive.
    co_return self&& exit == expected;
}

QCoro::Task<std::optional<QString>> LinuxVpnEngine::probeSystemExitIp() {
    // NoProxy keeps the request away from the local HTTP inbound. Once the table is applied the
    // request is redirected like other TCP traffic, so the address seen shows whether the rules
    // work.
    co_return co_await reachability::fetchEchoAddress(_platform.settings.IpEchoService,
                                                      QNetworkProxy(QNetworkProxy::NoProxy),
                                                      _platform.timings.systemExitProbeLimit);
}

QCoro::Task<bool> LinuxVpnEngine::probeSystemDns() {
    // While the table is in place, UDP queries leaving for port 53 are redirected to the DNS
    // inbound, so this also tests that path.
    co_return co_await reachability::resolverAnswersIpv4(_platform.settings.DnsProbeHost,
                                                         _platform.timings.dnsProbeLimit);
}
