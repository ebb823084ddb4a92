// Linux data-plane benchmark, in the world of network namespaces (bench/linux_tunnel runs it through
// scripts/world-run): the Linux engine's connect with the product's timings, the real core, helper and
// nftables, and what the tunnel costs a plain program.
//  1. Connect overhead: the wall time of connect() without its fixed waits, read from the engine's
//     own diag.log: the core's version query, the core's start until its port opened, the helper's
//     apply and the 3 s pause before the full-device checks. Each run is disconnected again.
//  2. Throughput: a 100 MB download by curl from the internet namespace, with no tunnel, through the
//     same core used as a plain SOCKS proxy (a client core of the world), and through the tunnel.
//  3. Idle cost: this process (the engine as the application runs it with its window hidden: only
//     the session watcher works) and the core, connected and idle, as a share of one core.
//
//   bench_linux_tunnel [runs] [idle seconds]   (defaults 5 and 60)

#include "api/pinned_http.h"
#include "common/async.h"
#include "dataplane/linux/linux_vpn_engine.h"
#include "platform/process_command_runner.h"
#include "platform/process_core_launcher.h"
#include "program_entry/program_entry.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultRuns = 5;
constexpr int kDefaultIdleSeconds = 60;
constexpr int kDownloadRuns = 3;
const QString kFileServer = u"10.88.0.3"_s;
constexpr int kFilePort = 8080;
constexpr quint16 kSocksPort = 10880;

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

QString runToText(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(300'000) || process.exitCode() != 0)
        throw std::runtime_error((program + u" "_s + arguments.join(u' ') + u": "_s +
                                  QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The diag.log lines since `from` as (time, message).
QList<std::pair<QDateTime, QString>> diagLines(const QString& path, qint64 from) {
    QFile file(path);
    QList<std::pair<QDateTime, QString>> lines;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return lines;
    static const QRegularExpression line(u"^(\\S+) pid=\\d+ (.*)$"_s);
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            lines.append({QDateTime::fromString(match.captured(1), Qt::ISODateWithMs), match.captured(2)});
    }
    return lines;
}

// Milliseconds from the first line starting with `from` to the next line starting with `to`.
double between(const QList<std::pair<QDateTime, QString>>& lines, const QString& from, const QString& to) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].second.startsWith(from))
            continue;
        for (qsizetype j = i + 1; j < lines.size(); ++j)
            if (lines[j].second.startsWith(to))
                return double(lines[i].first.msecsTo(lines[j].first));
    }
    throw std::runtime_error(("no " + from + " .. " + to + " in diag.log").toStdString());
}

// Megabytes per second of one 100 MB download by curl; `extra` chooses the way.
double download(const QStringList& extra) {
    QList<double> speeds;
    for (int run = 0; run < kDownloadRuns; ++run) {
        const QString speed = runToText(
            u"curl"_s, QStringList{u"--silent"_s, u"--fail"_s, u"--output"_s, u"/dev/null"_s,
                                   u"--write-out"_s, u"%{speed_download}"_s} +
                           extra + QStringList{u"http://%1:%2/100mb"_s.arg(kFileServer).arg(kFilePort)});
        speeds << speed.toDouble() / 1e6;
    }
    return median(speeds);
}

// Processor ticks (user and system) of a process, from /proc.
qint64 cpuTicks(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromUtf8(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name and state.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tooling::runReportingFailures("bench_linux_tunnel", [&] {
        const QStringList arguments = app.arguments();
        const int runs = arguments.size() > 1 ? arguments.at(1).toInt() : kDefaultRuns;
        const int idleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : kDefaultIdleSeconds;
        if (qEnvironmentVariable("VL_WORLD_DIR").isEmpty())
            throw std::runtime_error("run inside scripts/world-run (bench/linux_tunnel)");
        installAppSecurity();
        QTemporaryDir home;
        ProcessCommandRunner runner;
        ProcessCoreLauncher launcher;
        LinuxEnginePlatform platform;
        platform.runner = &runner;
        platform.launcher = &launcher;
        platform.stateDirectory = [dir = home.path()] { return dir; };
        platform.helperProgram = QStringLiteral(VL_HELPER_PROGRAM);
        platform.runsAsRoot = ::geteuid() == 0;
        const QString diag = QDir(home.path()).filePath(u"vpnlindra_v2ray/diag.log"_s);
        const QString link = u"vless://%1@10.88.0.1.wild.test:9443?type=tcp#VpnLindra"_s.arg(
            qEnvironmentVariable("VL_WORLD_UUID"));

        // 1. Connect overhead.
        QList<double> walls, overheads, waits;
        for (int run = 0; run < runs; ++run) {
            LinuxVpnEngine engine([](const AppVpnStatus&) {}, platform);
            const qint64 from = QFileInfo(diag).size();
            QElapsedTimer clock;
            clock.start();
            testing::runToEnd(engine.connect(link));
            const double wall = double(clock.nsecsElapsed()) / 1e6;
            const auto lines = diagLines(diag, from);
            const double fixed =
                between(lines, u"stage=ENSURE_XRAY"_s, u"core_version="_s) +
                between(lines, u"stage=START_XRAY_PROXY"_s, u"xray_pid="_s) +
                between(lines, u"stage=APPLY_RULES"_s, u"rules_apply"_s) +
                between(lines, u"stage=WAIT_TUN_ROUTES"_s, u"stage=POST_TUN_SYSTEM_IP_CHECK"_s);
            std::printf("connect %d: wall %.1f ms, fixed waits %.1f ms, overhead %.1f ms\n", run + 1, wall,
                        fixed, wall - fixed);
            walls << wall;
            waits << fixed;
            overheads << wall - fixed;
            testing::runToEnd(engine.disconnect());
        }
        std::printf("median of %d connects: wall %.1f ms, fixed waits %.1f ms, engine overhead %.1f ms "
                    "(target at most 150 ms)\n",
                    runs, median(walls), median(waits), median(overheads));

        // 2. Throughput.
        const QString files = home.filePath(u"files"_s);
        QDir().mkpath(files);
        runToText(u"truncate"_s, {u"--size=100M"_s, QDir(files).filePath(u"100mb"_s)});
        QProcess fileServer;
        fileServer.start(u"nsenter"_s, {u"--target"_s, qEnvironmentVariable("VL_WORLD_INTERNET_PID"),
                                        u"--net"_s, u"python3"_s, u"-m"_s, u"http.server"_s, u"--bind"_s,
                                        kFileServer, u"--directory"_s, files, QString::number(kFilePort)});
        if (!fileServer.waitForStarted())
            throw std::runtime_error("the file server did not start");
        QThread::msleep(1000);
        const double direct = download({u"--noproxy"_s, u"*"_s});
        runToText(qEnvironmentVariable("VL_WORLD_CONTROL"), {u"socks-client"_s, QString::number(kSocksPort)});
        const double socks = download({u"--socks5"_s, u"127.0.0.1:%1"_s.arg(kSocksPort)});
        runToText(qEnvironmentVariable("VL_WORLD_CONTROL"), {u"socks-client-stop"_s});

        LinuxVpnEngine engine([](const AppVpnStatus&) {}, platform);
        testing::runToEnd(engine.connect(link));
        const double tunnel = download({u"--noproxy"_s, u"*"_s});
        std::printf("100 MB download, median of %d: no tunnel %.1f MB/s, core as SOCKS proxy %.1f MB/s, "
                    "tunnel %.1f MB/s (tunnel/SOCKS %.2f, target at least 0.9)\n",
                    kDownloadRuns, direct, socks, tunnel, socks > 0 ? tunnel / socks : 0.0);
        fileServer.terminate();
        fileServer.waitForFinished(5000);

        // 3. Idle cost, connected.
        QFile pidFile(QDir(home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
        const qint64 core = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().toLongLong() : 0;
        const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        const qint64 ownBefore = cpuTicks(QCoreApplication::applicationPid());
        const qint64 coreBefore = cpuTicks(core);
        QElapsedTimer idle;
        idle.start();
        testing::runToEnd(async::sleep(std::chrono::seconds(idleSeconds)),
                          std::chrono::seconds(idleSeconds + 60));
        const double seconds = double(idle.elapsed()) / 1000;
        const double own = 100.0 * double(cpuTicks(QCoreApplication::applicationPid()) - ownBefore) /
                           double(ticksPerSecond) / seconds;
        const double coreShare =
            100.0 * double(cpuTicks(core) - coreBefore) / double(ticksPerSecond) / seconds;
        std::printf(
            "connected and idle for %.0f s: engine process %.3f %% of one core (target at most 0.1 %%), "
            "core %.3f %%\n",
            seconds, own, coreShare);
        testing::runToEnd(engine.disconnect());
        return 0;
    });
}
