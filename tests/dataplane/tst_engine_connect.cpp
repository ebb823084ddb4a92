#include "engine_rig.h"
#include "support/fake_xray/fake_xray_control.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

using Route = WindowsHostEmulator::Route;

// Compared in full, so a change of the engine's wording must be repeated here. The same text is
// expected twice: with the "Exception: " prefix from the thrown error and without it from
// lastError().
const QString kAdminMessage = QStringLiteral(
    "Нужны права администратора. Закройте приложение и запустите ярлык «VPN Lindra TEST» или файл "
    "Launch-VPN-Lindra.bat (либо «Запуск VPN Lindra.bat») из папки установки — один раз подтвердите UAC.");
// The single-address route that keeps the core's own connection to its server on the physical
// uplink. Without it the tunnel's broader routes would catch that connection too. Its presence is
// part of a live session and its absence part of a clean machine.
const QString kBypass = QStringLiteral("198.51.100.7/32");

// The outcome of a connect that runs while the test goes on.
struct Attempt {
    // Set last on both the success and the error path, so a test waits for this before it reads
    // the failure.
    bool done = false;
    // Empty after a success but also while the attempt still runs, so it says nothing until done
    // is true.
    std::optional<QString> failure;
};

// Callers drop the returned task, so the coroutine runs detached from them: it starts at once and
// goes on whenever the event loop runs. The link and the outcome are taken by value because the
// frame can outlive the calling test, for instance after a failed check returns early. The engine
// is a plain pointer that the frame does not keep alive; engineDestroyedWhileConnecting depends on
// that.
QCoro::Task<> attempt(WindowsVpnEngine* engine, QString link, std::shared_ptr<Attempt> outcome) {
    try {
        co_await engine->connect(link);
    } catch (const AppError& error) {
        // Only AppError is turned into an outcome. With another exception done would stay false
        // and the waiting test would run into its time limit.
        outcome->failure = error.text();
    }
    outcome->done = true;
}

// Picks the command to slow down by a fragment anywhere in its script, so the text around the
// fragment may change without breaking the match.
bool adminCheck(const CommandSpec& command) {
    return WindowsHostEmulator::scriptOf(command).contains(
        QLatin1String("WindowsBuiltInRole]::Administrator"));
}

// Matches the opening of a script that belongs to the teardown. Slowing this one command stretches
// a whole rollback, which is how tests get a stop that outlasts its wait or the watcher's period.
bool residueCleanup(const CommandSpec& command) {
    return WindowsHostEmulator::scriptOf(command).startsWith(
        QLatin1String("$ex = 'VpnLindra|Xray Tunnel|Wintun'"));
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// has not been reaped still counts as existing, so a check straight after a kill may have to be
// repeated.
bool alive(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The messages of `all` that start with one of `starts`, in order.
QStringList picked(const QStringList& all, const QStringList& starts) {
    QStringList found;
    for (const QString& line : all)
        for (const QString& start : starts)
            if (line.startsWith(start)) {
                found << line;
                // A line that fits two of the prefixes is taken once; without the break it would
                // be listed twice and the exact comparisons would fail.
                break;
            }
    return found;
}

} // namespace

// The connect sequence on the emulated host with real stand-in cores, the local backend as the
// echo service and shortened timings.
class EngineConnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds these slots by name: initTestCase runs once, init and cleanup run around each
    // test and again around each data row, and a slot ending in _data supplies the rows for the
    // slot it is named after.
    void initTestCase();
    void init();
    void cleanup();
    void connects();
    void trafficIsTheTunnelAdaptersOwnCount();
    void failsBeforeStarting_data();
    void failsBeforeStarting();
    void coreExitsAtOnce_data();
    void coreExitsAtOnce();
    void wrongProxyExit_data();
    void wrongProxyExit();
    void failsWithTheFullTunnel_data();
    void failsWithTheFullTunnel();
    void waitsForTheTunnelRoutesBeforeTheSystemCheck();
    void secondConnectWhileTheFirstWaitsForItsPort();
    void coreKilledAfterConnected_data();
    void coreKilledAfterConnected();
    void globalTimeoutLeavesNoLateEffect_data();
    void globalTimeoutLeavesNoLateEffect();
    void olderStopStillRunningLeavesTheNewSetUp();
    void olderStopComingLateLeavesTheNewSession();
    void olderPortClearingLeavesTheNewCore_data();
    void olderPortClearingLeavesTheNewCore();
    void disconnectStillRunningLeavesTheNewSession();
    void foreignPortHolderIsLeftAlone();
    void noWindowsDataPlane();
    void engineDestroyedWhileConnecting();

private:
    // Runs a connect with the rig's link to its end and gives the error text, or nothing on
    // success. Within this class the name hides QObject::connect, so a signal connection here
    // would need the qualified name.
    std::optional<QString> connect(WindowsVpnEngine& engine);
    // Nothing of a session is left on the machine.
    void machineIsClean();
    // The full tunnel of a connected session is in place.
    void sessionIsUp(const WindowsVpnEngine& engine);
    // Gives an empty text when the owner file is missing or cannot be opened, which never equals a
    // real process id.
    QString ownerPid() const;

    // Declared before the engine because members are destroyed in reverse order: even without
    // cleanup() the engine would go first.
    std::unique_ptr<rig::Machine> _machine;
    std::unique_ptr<WindowsVpnEngine> _engine;
};

// A failure here keeps Qt Test from running the tests at all, and the returned text says what was
// wrong with the set-up.
void EngineConnectTest::initTestCase() {
    const QString problem = rig::prepareProcess();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void EngineConnectTest::init() {
    _machine = std::make_unique<rig::Machine>();
    QVERIFY(_machine->ready());
    _machine->withUplink();
    QVERIFY(_machine->installCore());
    // A proxy setting left by an earlier run, pointing at the core's port.
    _machine->host().setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
                              QStringLiteral("1"));
    // With both values present, the later checks for a zero ProxyEnable and a missing ProxyServer
    // prove that the engine cleared them, not merely that nobody had set them.
    _machine->host().setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                              QStringLiteral("127.0.0.1:10809"));
    QVERIFY(rig::setEchoDelay(0));
    // These answers let an unchanged test connect: the caller through the proxy gets the expected
    // exit and the direct caller a different one. A test overrides only the answer it wants to go
    // wrong.
    QVERIFY(rig::setEcho(rig::kProxyCaller, rig::kExpectedExit));
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kUserPublicIp));
}

void EngineConnectTest::cleanup() {
    // The order matters: the engine may still report a status or use the host while it is being
    // destroyed, and both belong to the machine.
    _engine.reset();
    _machine.reset();
    // The delay is set through the rig and not through the machine, so a new machine does not
    // reset it. Left at 3000 it would slow down whatever runs next.
    QVERIFY(rig::setEchoDelay(0));
}

// The event loop keeps running during the wait, so an attempt started earlier with attempt() makes
// progress at the same time. The overlap tests are built on this.
std::optional<QString> EngineConnectTest::connect(WindowsVpnEngine& engine) {
    return testing::failureOf(engine.connect(rig::kLink));
}

// A failed check in this helper returns from the helper only. The test is marked as failed, but
// the calling slot goes on with its next line; the same holds for sessionIsUp().
void EngineConnectTest::machineIsClean() {
    const WindowsHostEmulator& host = _machine->host();
    // A killed process needs a moment to disappear, so this check is repeated for up to 3 s. The
    // checks below are made once, because the rest must already be undone when the engine reports
    // its end.
    QTRY_VERIFY_WITH_TIMEOUT(_machine->corePids().isEmpty(), 3000);
    QVERIFY(!host.tunnelUp());
    // Two /1 routes together cover all of IPv4 and win over the /0 default by their longer prefix.
    // One of them left behind would send half of the user's traffic into a tunnel that is gone.
    QVERIFY(host.routesTo(QStringLiteral("0.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(QStringLiteral("128.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(kBypass).isEmpty());
    // The one remaining default route is the uplink's. Zero would mean that the teardown took the
    // user's own route away, two that a tunnel's route stayed.
    QCOMPARE(host.routesTo(QStringLiteral("0.0.0.0/0")).size(), 1);
    QVERIFY(!_machine->ownerFilesPresent());
    QCOMPARE(host.value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("0")));
    QCOMPARE(host.value(QStringLiteral("ProxyServer")), std::optional<QString>());
}

void EngineConnectTest::sessionIsUp(const WindowsVpnEngine& engine) {
    const WindowsHostEmulator& host = _machine->host();
    const QList<qint64> cores = _machine->corePids();
    // One core and not two: the core of the proxy phase must be gone once the tunnel's core runs.
    // The exact count also guards first() below, since a failed comparison returns before an empty
    // list is read.
    QCOMPARE(cores.size(), 1);
    // The owner file must name the running core. An id left over from the proxy phase would fail
    // here although the core count is right.
    QCOMPARE(ownerPid(), QString::number(cores.first()));
    QVERIFY(host.tunnelUp());
    const QList<Route> bypass = host.routesTo(kBypass);
    QCOMPARE(bypass.size(), 1);
    // The bypass has to lead to the physical gateway and interface 12, the Ethernet uplink; a
    // route of the same target through the tunnel would loop the core's connection back into
    // itself.
    QCOMPARE(bypass.first().nextHop, QStringLiteral("192.168.1.1"));
    QCOMPARE(bypass.first().ifIndex, 12);
    QCOMPARE(engine.mode(), QStringLiteral("tun"));
    // A full tunnel needs no proxy setting, so the values left by the earlier run must be cleared
    // in a live session just as on a clean machine.
    QCOMPARE(host.value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("0")));
    QCOMPARE(host.value(QStringLiteral("ProxyServer")), std::optional<QString>());
}

QString EngineConnectTest::ownerPid() const {
    QFile pid(QDir(_machine->dir()).filePath(QStringLiteral("xray.pid")));
    return pid.open(QIODevice::ReadOnly) ? QString::fromUtf8(pid.readAll()) : QString();
}

// Pins the order of a successful connect. Two cores run one after the other: the first offers only
// the local proxy, so that the exit can be checked before any system route changes hands, and the
// second brings up the tunnel.
void EngineConnectTest::connects() {
    _engine = _machine->engine();
    QCOMPARE(connect(*_engine), std::optional<QString>());
    // Each entry is the state and the mode with a slash between them; the mode stays empty until
    // the tunnel is up.
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun")}));
    QCOMPARE(_engine->lastError(), std::optional<QString>());
    sessionIsUp(*_engine);

    const QStringList diag = _machine->diag();
    const QString tunPid = ownerPid();
    const QStringList xrayLines = picked(diag, {QStringLiteral("xray_pid=")});
    // One line for each core start, the proxy phase first and the tunnel second. Another count
    // would mean a retry or a skipped phase.
    QCOMPARE(xrayLines.size(), 2);
    // Cuts at the first space and then drops the 9 characters of "xray_pid=": "xray_pid=4711
    // exited_early=false" becomes "4711".
    const QString proxyPid = xrayLines[0].section(QLatin1Char(' '), 0, 0).mid(9);
    QVERIFY(!alive(proxyPid.toLongLong()));
    // Only lines with these prefixes take part in the exact comparison, so other log lines may
    // come and go. "failure_stage=" is listed although none is expected: one such line would break
    // the match. "system_" covers both the exit and the DNS result.
    const QStringList stages{
        QStringLiteral("stage="),
        QStringLiteral("failure_stage="),
        QStringLiteral("xray_pid="),
        QStringLiteral("proxy_exit_ip="),
        QStringLiteral("system_"),
        QStringLiteral("wintun_created="),
        QStringLiteral("vpn_server_bypass "),
        QStringLiteral("rollback_started reason=switch_to_tun"),
    };
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The bypass appears twice because the switch to the tunnel rolls the proxy phase back, routes
    // included, and the tunnel's start needs it again. The first core line carries the pid from
    // the log, the second the pid from the owner file, which ties both to real processes.
    QCOMPARE(
        picked(diag, stages),
        (QStringList{
            QStringLiteral("stage=CONNECT_BEGIN"),
            QStringLiteral("stage=SESSION_RECONCILE reason=connect_guard"),
            QStringLiteral("stage=SESSION_NONE reason=connect_guard"),
            QStringLiteral("stage=CLEAR_PROXY"),
            QStringLiteral("stage=ENSURE_XRAY"),
            QStringLiteral("stage=KILL_ORPHANS"),
            QStringLiteral("stage=CHECK_ADMIN elevated=true app_pid=") + pid,
            QStringLiteral("stage=PHYSICAL_UPLINK alias=Ethernet gw=192.168.1.1 if=12"),
            QStringLiteral("stage=INSTALL_SERVER_BYPASS"),
            QStringLiteral("vpn_server_bypass route=198.51.100.7/32 gw=192.168.1.1 if=12 exit=0"),
            QStringLiteral("stage=START_XRAY_PROXY"),
            QStringLiteral("xray_pid=%1 exited_early=false 10808=true 10809=true tun=false").arg(proxyPid),
            QStringLiteral("proxy_exit_ip=203.0.113.20 expected=203.0.113.20"),
            QStringLiteral("stage=CHECK_PROXY_EXIT pass exit=203.0.113.20"),
            QStringLiteral("rollback_started reason=switch_to_tun"),
            QStringLiteral("vpn_server_bypass route=198.51.100.7/32 gw=192.168.1.1 if=12 exit=0"),
            QStringLiteral("stage=START_TUN uplink=Ethernet"),
            QStringLiteral("xray_pid=%1 exited_early=false 10808=true 10809=true tun=true").arg(tunPid),
            QStringLiteral("wintun_created=expected name=VpnLindra dns=1.1.1.1,8.8.8.8"),
            QStringLiteral(
                "stage=WAIT_TUN_ROUTES core=autoSystemRoutingTable gateway=10.10.0.1/24 uplink=Ethernet"),
            QStringLiteral("stage=POST_TUN_SYSTEM_IP_CHECK"),
            QStringLiteral("system_exit_ip=203.0.113.20 expected=203.0.113.20"),
            QStringLiteral("stage=POST_TUN_DNS_CHECK"),
            QStringLiteral("system_dns_ok=true"),
            QStringLiteral("stage=CONNECTED mode=tun uplink=Ethernet bypass=198.51.100.7/32 xray_pid=%1 "
                           "system_exit=203.0.113.20")
                .arg(tunPid),
        }));
    // The kill line has none of the prefixes above and is checked on its own: it shows that the
    // first core was ended by the switch and did not die by itself.
    QVERIFY(diag.contains(QStringLiteral("kill_owned_xray pid=%1 reason=switch_to_tun").arg(proxyPid)));
}

void EngineConnectTest::trafficIsTheTunnelAdaptersOwnCount() {
    _engine = _machine->engine();
    // Windows counts every adapter apart; the session's traffic is the tunnel adapter's alone, passed
    // on as Windows counted it (no rounding, no 32-bit cut).
    const TrafficCounters tunnel{qint64(5) * 1024 * 1024 * 1024 + 7, 123'456'789};
    _machine->adapterTraffic.insert(QStringLiteral("VpnLindra"), tunnel);
    // Small, different numbers on the uplink, so that a sum over both adapters or a read of the
    // wrong one shows in the comparison.
    _machine->adapterTraffic.insert(QStringLiteral("Ethernet"), TrafficCounters{11, 22});

    // Before a tunnel: nothing to tell, and Windows is not asked.
    QCOMPARE(testing::runToEnd(_engine->readTraffic()), std::optional<TrafficCounters>());
    QVERIFY(_machine->adapterTrafficAsked.isEmpty());

    QCOMPARE(connect(*_engine), std::optional<QString>());
    QCOMPARE(testing::runToEnd(_engine->readTraffic()), std::optional<TrafficCounters>(tunnel));
    // The list has to match exactly: one question, and for the tunnel adapter only.
    QCOMPARE(_machine->adapterTrafficAsked, QStringList{QStringLiteral("VpnLindra")});

    // After the disconnect: none again, without asking.
    testing::runToEnd(_engine->disconnect());
    QCOMPARE(testing::runToEnd(_engine->readTraffic()), std::optional<TrafficCounters>());
    // Still the single question from the connected phase, so the read after the disconnect was
    // answered without one.
    QCOMPARE(_machine->adapterTrafficAsked.size(), 1);
}

// The first column names the change made to the host, the second holds the exact log lines after
// the administrator check. The row without elevation expects none, since the connect ends at that
// check.
void EngineConnectTest::failsBeforeStarting_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("not elevated") << QStringLiteral("not elevated") << QStringList() << kAdminMessage;
    QTest::newRow("another tunnel holds a half-default route")
        << QStringLiteral("conflict") << QStringList{QStringLiteral("failure_stage=conflicting_tunnel")}
        << QStringLiteral(
               "Включён другой VPN (KorvoVPN/Outline). Выключи его полностью, затем подключись снова.");
    QTest::newRow("no physical uplink")
        << QStringLiteral("no uplink") << QStringList{QStringLiteral("failure_stage=no_physical_uplink")}
        << QStringLiteral("Не найден физический интернет-адаптер (исключены "
                          "Outline/TAP/TUN).");
}

// These connects fail before a core is started or a route is set, so there is nothing to roll back
// and the machine must look as it did before.
void EngineConnectTest::failsBeforeStarting() {
    QFETCH(QString, machine);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    WindowsHostEmulator& host = _machine->host();
    if (machine == QLatin1String("not elevated")) {
        host.elevated = false;
    } else if (machine == QLatin1String("conflict")) {
        host.adapters << WindowsHostEmulator::Adapter{QStringLiteral("Outline-TAP"),
                                                      QStringLiteral("TAP-Windows"),
                                                      30,
                                                      {},
                                                      QStringLiteral("Up"),
                                                      QString()};
        // The route and the adapter share interface index 30, which is what links the half-default
        // route to the foreign tunnel.
        host.routes << Route{QStringLiteral("0.0.0.0/1"), QStringLiteral("10.0.85.1"), 30, 0, 0};
    } else {
        // Without a default route no adapter leads to the internet, so no uplink can be found even
        // though the adapters are still there.
        host.routes.clear();
    }
    // Taken after the host was changed, so the foreign route counts as part of the state to be
    // kept.
    const QList<Route> routesBefore = host.routes;
    _engine = _machine->engine();
    // The thrown text carries the prefix "Exception: ", while lastError() holds the bare message;
    // both forms are checked here and in later tests.
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_engine->lastError(), std::optional<QString>(message));
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    const QString check = QStringLiteral("stage=CHECK_ADMIN elevated=%1 app_pid=%2")
                              .arg(host.elevated ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(QCoreApplication::applicationPid());
    // An exact match: nothing follows the failure line, neither a "connect_catch" line nor a
    // rollback, unlike the failures that come after a core was started.
    QCOMPARE(_machine->diagAfter(check), lines);
    QVERIFY(_machine->corePids().isEmpty());
    QCOMPARE(host.routes.size(), routesBefore.size());
    QVERIFY(host.routesTo(kBypass).isEmpty());
    QVERIFY(!_machine->ownerFilesPresent());
}

void EngineConnectTest::coreExitsAtOnce_data() {
    QTest::addColumn<QStringList>("earlierLog");
    QTest::addColumn<QStringList>("errorLog");
    QTest::addColumn<QString>("message");
    const QStringList log{QStringLiteral("[Warning] one"), QStringLiteral("[Warning] two"),
                          QStringLiteral("[Error] three"), QStringLiteral("[Error] four"),
                          QStringLiteral("[Error] five"),  QStringLiteral("[Error] six"),
                          QStringLiteral("[Error] seven"), QStringLiteral("[Error] failed to listen")};
    // Eight lines go in and six come out: the newest first, joined with " | ", and the two
    // warnings at the start of the log left out.
    QTest::newRow("error log")
        << QStringList() << log
        << QStringLiteral("[Error] failed to listen | [Error] seven | [Error] six | [Error] five | "
                          "[Error] four | [Error] three");
    // With nothing in the log the exit code takes the place of the message, here the 23 set in the
    // test below.
    QTest::newRow("empty error log") << QStringList() << QStringList() << QStringLiteral("xray exit 23");
    // Lines of an earlier run never reach the message.
    const QStringList earlier{QStringLiteral("[Error] an earlier run")};
    QTest::newRow("error log after an earlier run")
        << earlier << QStringList{QStringLiteral("[Error] failed to listen")}
        << QStringLiteral("[Error] failed to listen");
    QTest::newRow("nothing new after an earlier run")
        << earlier << QStringList() << QStringLiteral("xray exit 23");
}

void EngineConnectTest::coreExitsAtOnce() {
    QFETCH(QStringList, earlierLog);
    QFETCH(QStringList, errorLog);
    QFETCH(QString, message);
    QFile earlier(QDir(_machine->dir()).filePath(QStringLiteral("error.log")));
    // Opening for writing creates the file even when there are no earlier lines, so those rows
    // start from an empty log, not from a missing one.
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(earlierLog.join(QLatin1Char('\n')).toUtf8());
    // Closing writes the buffered text out, so the earlier lines are on disk before the engine
    // starts a core.
    earlier.close();
    testing::FakeXrayControl control;
    control.exitCode = 23;
    control.errorLog = errorLog;
    QVERIFY(testing::writeFakeXrayControl(_machine->dir(), control));
    _engine = _machine->engine();
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    const QStringList after = _machine->diagAfter(QStringLiteral("stage=START_XRAY_PROXY"));
    // value(0) gives an empty text for an empty list, so a missing line fails the check instead of
    // stopping the program. The pid in the middle is not known beforehand, hence the separate
    // checks of start and end.
    QVERIFY(after.value(0).startsWith(QLatin1String("xray_pid=")));
    QVERIFY(after.value(0).endsWith(QLatin1String(" exited_early=true 10808=false 10809=false tun=false")));
    // Skips the core line just checked and compares the next four. The same failure is logged at
    // the ports, at the exit check and where connect catches it, and only then does the rollback
    // begin.
    QCOMPARE(after.mid(1, 4),
             (QStringList{QStringLiteral("failure_stage=xray_ports tip=") + message,
                          QStringLiteral("failure_stage=CHECK_PROXY_EXIT"),
                          QStringLiteral("failure_stage=connect_catch err=Exception: ") + message,
                          QStringLiteral("rollback_started reason=connect_fail")}));
    // The rollback's end is already the last line when connect() has returned, so the caller gets
    // its error only after the clean-up.
    QCOMPARE(after.last(), QStringLiteral("rollback_completed reason=connect_fail"));
    machineIsClean();
}

void EngineConnectTest::wrongProxyExit_data() {
    QTest::addColumn<QString>("exit");
    QTest::addColumn<int>("echoDelay");
    QTest::addColumn<QString>("shown");
    QTest::newRow("another exit") << QStringLiteral("198.51.100.99") << 0 << QStringLiteral("198.51.100.99");
    // The echo would give the right exit, but after 3000 ms against the 600 ms limit set in the
    // test, so "timeout" stands where the exit would be shown.
    QTest::newRow("probe time-out") << rig::kExpectedExit << 3000 << QStringLiteral("timeout");
}

void EngineConnectTest::wrongProxyExit() {
    QFETCH(QString, exit);
    QFETCH(int, echoDelay);
    QFETCH(QString, shown);
    QVERIFY(rig::setEcho(rig::kProxyCaller, exit));
    QVERIFY(rig::setEchoDelay(echoDelay));
    EngineTimings timings = rig::shortTimings();
    // Well below the 3000 ms of the slow row, while an undelayed answer has ample time.
    timings.exitProbeLimit = 600ms;
    _engine = _machine->engine(timings);
    const QString message = QStringLiteral("Нет ответа от US (exit=%1). Ожидался 203.0.113.20.").arg(shown);
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    const QStringList after =
        _machine->diagAfter(QStringLiteral("proxy_exit_ip=%1 expected=203.0.113.20").arg(shown));
    QCOMPARE(after.value(0), QStringLiteral("rollback_started reason=bad_exit_ip"));
    // Two rollbacks are expected: one as soon as the exit proves wrong, and one from the general
    // error path, which must cope with a machine that is already cleaned.
    QCOMPARE(picked(after, {QStringLiteral("failure_stage="), QStringLiteral("rollback_started")}),
             (QStringList{QStringLiteral("rollback_started reason=bad_exit_ip"),
                          QStringLiteral("failure_stage=CHECK_PROXY_EXIT"),
                          QStringLiteral("failure_stage=connect_catch err=Exception: ") + message,
                          QStringLiteral("rollback_started reason=connect_fail")}));
    // A wrong exit has to stop the connect before the tunnel's core is started, so the system
    // routes are never touched.
    QVERIFY(!_machine->diag().contains(QStringLiteral("stage=START_TUN uplink=Ethernet")));
    machineIsClean();
}

void EngineConnectTest::failsWithTheFullTunnel_data() {
    QTest::addColumn<QString>("tunnelExit");
    QTest::addColumn<QString>("dnsHost");
    // The echo's delay: within the proxy-phase probe's limit, past the system probe's.
    QTest::addColumn<int>("echoDelayMs");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("system exit is the user's own address")
        << rig::kUserPublicIp << QStringLiteral("dns.lindra.test") << 0
        << QStringList{QStringLiteral("system_exit_ip=192.0.2.55 expected=203.0.113.20"),
                       QStringLiteral("failure_stage=POST_TUN_SYSTEM_IP_CHECK")}
        << QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_SYSTEM_IP_CHECK (exit=192.0.2.55, нужен "
                          "203.0.113.20). Прокси Xray работает, полный TUN — нет.");
    // The delay of 1000 ms applies to both probes. The one in the proxy phase still gets its
    // answer, while the system probe gives up at the 400 ms set in the test, so the failure falls
    // into the tunnel phase.
    QTest::newRow("system exit probe times out")
        << rig::kExpectedExit << QStringLiteral("dns.lindra.test") << 1000
        << QStringList{QStringLiteral("system_exit_ip=timeout expected=203.0.113.20"),
                       QStringLiteral("failure_stage=POST_TUN_SYSTEM_IP_CHECK")}
        << QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_SYSTEM_IP_CHECK (exit=timeout, нужен "
                          "203.0.113.20). Прокси Xray работает, полный TUN — нет.");
    // The exit check passes and only the name lookup fails, so the DNS stage must appear in the
    // log before its failure.
    QTest::newRow("resolver fails") << rig::kExpectedExit << QStringLiteral("missing.lindra.test") << 0
                                    << QStringList{QStringLiteral(
                                                       "system_exit_ip=203.0.113.20 expected=203.0.113.20"),
                                                   QStringLiteral("stage=POST_TUN_DNS_CHECK"),
                                                   QStringLiteral("system_dns_ok=false"),
                                                   QStringLiteral("failure_stage=POST_TUN_DNS_CHECK")}
                                    << QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_DNS_CHECK");
}

void EngineConnectTest::failsWithTheFullTunnel() {
    QFETCH(QString, tunnelExit);
    QFETCH(QString, dnsHost);
    QFETCH(int, echoDelayMs);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    // Changes only what the echo reports once the tunnel is up; the proxy phase keeps the good
    // answer from init() and lets the connect get this far.
    _machine->host().exitWithTunnel = tunnelExit;
    QVERIFY(rig::setEchoDelay(echoDelayMs));
    EnginePlatform platform = _machine->platform();
    platform.timings = rig::shortTimings();
    platform.timings.systemExitProbeLimit = 400ms;
    platform.settings.DnsProbeHost = dnsHost;
    // The engine is built by hand because the DNS probe host is a platform setting that had to be
    // changed first. The callback therefore has to fill the machine's status list itself.
    _engine = std::make_unique<WindowsVpnEngine>(
        [this](const AppVpnStatus& status) { _machine->statuses.append(status); }, platform);
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_engine->lastError(), std::optional<QString>(message));
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    const QStringList after = _machine->diagAfter(QStringLiteral("stage=POST_TUN_SYSTEM_IP_CHECK"));
    const QStringList rollback{QStringLiteral("failure_stage=connect_catch err=Exception: ") + message,
                               QStringLiteral("rollback_started reason=connect_fail")};
    // Compares the row's lines and the two that start the rollback, for the DNS row 4 + 2 = 6
    // lines. The rollback's own details after that are left open.
    QCOMPARE(after.mid(0, lines.size() + 2), lines + rollback);
    machineIsClean();
}

void EngineConnectTest::waitsForTheTunnelRoutesBeforeTheSystemCheck() {
    // Windows brings the core's routes up a moment after its adapter; the system's exit is checked
    // only after the settle pause, by when they are there.
    _machine->host().tunRoutesDelay = 500ms;
    EngineTimings timings = rig::shortTimings();
    // 1200 ms against routes that arrive after 500 ms leaves 700 ms to spare. A pause shorter than
    // the route delay would let the probe leave through the uplink and report the user's own exit.
    timings.tunSettlePause = 1200ms;
    _engine = _machine->engine(timings);
    QCOMPARE(connect(*_engine), std::optional<QString>());
    QVERIFY(_machine->diag().contains(QStringLiteral("system_exit_ip=203.0.113.20 expected=203.0.113.20")));
    sessionIsUp(*_engine);
}

// A second connect starts while the first has a running core whose ports are not open yet. The
// newer call must win, and the older one must end without an error and without touching the new
// session.
void EngineConnectTest::secondConnectWhileTheFirstWaitsForItsPort() {
    testing::FakeXrayControl late;
    // Keeps the first core alive but not listening for 1.5 s, which is the window in which the
    // second connect has to arrive.
    late.portDelay = 1500ms;
    QVERIFY(testing::writeFakeXrayControl(_machine->dir(), late));
    _engine = _machine->engine();
    auto first = std::make_shared<Attempt>();
    attempt(_engine.get(), rig::kLink, first);
    QTRY_VERIFY_WITH_TIMEOUT(_machine->diag().contains(QStringLiteral("stage=START_XRAY_PROXY")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(_machine->corePids().size(), 1, 5000);
    const qint64 firstCore = _machine->corePids().first();
    // Back to the defaults now that the first core is running, so that the cores of the second
    // attempt open their ports without the delay.
    QVERIFY(testing::writeFakeXrayControl(_machine->dir(), testing::FakeXrayControl()));

    QCOMPARE(connect(*_engine), std::optional<QString>());
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 10000);
    // Being replaced by a newer connect is no error for the older caller.
    QCOMPARE(first->failure, std::optional<QString>());
    // The first attempt ends silently; the second one's reconciliation removes what it left.
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTING/"),
                          QStringLiteral("DISCONNECTED/"), QStringLiteral("CONNECTED/tun")}));
    QVERIFY(
        _machine->diag().contains(QStringLiteral("stage=SESSION_STALE_PARTIAL reason=connect_guard xray=true "
                                                 "tun=false routes=false bypass=true")));
    QVERIFY(!alive(firstCore));
    QVERIFY(ownerPid() != QString::number(firstCore));
    // Exactly one pass: the older attempt never gets beyond the exit check after it was replaced.
    QCOMPARE(_machine->diag().count(QStringLiteral("stage=CHECK_PROXY_EXIT pass exit=203.0.113.20")), 1);
    sessionIsUp(*_engine);
}

void EngineConnectTest::coreKilledAfterConnected_data() {
    QTest::addColumn<int>("teardownDelayMs");
    QTest::newRow("teardown within the watcher's period") << 0;
    // Ticks come due while the teardown still runs: none of them may start a second one.
    QTest::newRow("teardown longer than several periods") << 700;
}

// Kills the core of a live session and expects the connected watcher to notice the dead ports and
// tear everything down exactly once.
void EngineConnectTest::coreKilledAfterConnected() {
    QFETCH(int, teardownDelayMs);
    rig::DelayingRunner slow(_machine->host());
    slow.slow = residueCleanup;
    // The first row's zero adds no delay. The second keeps the teardown busy for 700 ms, long
    // enough for further watcher ticks to fall into it.
    slow.delay = std::chrono::milliseconds(teardownDelayMs);
    _engine = _machine->engine(rig::shortTimings(), &slow);
    QCOMPARE(connect(*_engine), std::optional<QString>());
    const qint64 core = ownerPid().toLongLong();
    // SIGKILL cannot be caught, so the core has no chance to clean up and the engine has to do it
    // all.
    QVERIFY(::kill(static_cast<pid_t>(core), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(_machine->states().size() == 3, 8000);
    QTest::qWait(1000);
    QCOMPARE(_machine->states(), (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun"),
                                              QStringLiteral("DISCONNECTED/")}));
    const QStringList after =
        _machine->diagAfter(QStringLiteral("stage=CONNECTED mode=tun uplink=Ethernet bypass=198.51.100.7/32 "
                                           "xray_pid=%1 system_exit=203.0.113.20")
                                .arg(core));
    QCOMPARE(after.value(0), QStringLiteral("rollback_started reason=ports_dead"));
    // The third state alone does not rule out a second teardown that reports nothing. The extra
    // second of waiting above gives one time to start, and this count would show it.
    QCOMPARE(after.count(QStringLiteral("rollback_started reason=ports_dead")), 1);
    QVERIFY(after.contains(QStringLiteral("rollback_completed reason=ports_dead")));
    machineIsClean();
}

void EngineConnectTest::globalTimeoutLeavesNoLateEffect_data() {
    QTest::addColumn<QString>("slowStep");
    QTest::newRow("administrator check") << QStringLiteral("admin");
    QTest::newRow("exit probe through the proxy") << QStringLiteral("exit probe");
}

// Lets the overall connect limit pass while one step is still running. The caller gets the
// time-out error after a full rollback, and the abandoned step must change nothing when it ends
// later.
void EngineConnectTest::globalTimeoutLeavesNoLateEffect() {
    QFETCH(QString, slowStep);
    rig::DelayingRunner slow(_machine->host());
    EngineTimings timings = rig::shortTimings();
    timings.connectLimit = 1500ms;
    // Raised above the 3 s echo delay. With a shorter probe limit the connect would fail with
    // "timeout" at the exit check and never reach the overall limit.
    timings.exitProbeLimit = 5s;
    if (slowStep == QLatin1String("admin")) {
        slow.slow = adminCheck;
        slow.delay = 3s;
    } else {
        QVERIFY(rig::setEchoDelay(3000));
    }
    _engine = _machine->engine(timings, &slow);
    // The 45 in the text is fixed wording and does not follow the shortened limit of 1.5 s.
    const QString message = QStringLiteral("Таймаут подключения (45с). Этап не завершён — смотри diag.log.");
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_engine->lastError(), std::optional<QString>(message));
    const QStringList after = _machine->diagAfter(QStringLiteral("failure_stage=GLOBAL_CONNECT_TIMEOUT"));
    QCOMPARE(after.value(0), QStringLiteral("rollback_started reason=global_timeout"));
    QVERIFY(after.contains(QStringLiteral("rollback_completed reason=global_timeout")));
    machineIsClean();

    // The abandoned body's slow step ends now; nothing it would do next may happen.
    QTest::qWait(3500);
    // The slow step began before the 1.5 s limit and lasts 3 s, so it has ended during the 3.5 s
    // wait. A late effect would show up as a third state.
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    const QStringList diag = _machine->diag();
    QVERIFY(!diag.contains(QStringLiteral("stage=START_TUN uplink=Ethernet")));
    QVERIFY(!diag.contains(QStringLiteral("stage=CHECK_PROXY_EXIT pass exit=203.0.113.20")));
    // Looks only at lines after the finished rollback, for the three kinds that an attempt going
    // on would write: a new stage, a route or a kill.
    QVERIFY(picked(_machine->diagAfter(QStringLiteral("rollback_completed reason=global_timeout")),
                   {QStringLiteral("stage="), QStringLiteral("vpn_server_bypass"),
                    QStringLiteral("kill_owned_xray")})
                .isEmpty());
    // Checked a second time because the abandoned step could have put back what the rollback had
    // removed.
    machineIsClean();
}

void EngineConnectTest::olderStopStillRunningLeavesTheNewSetUp() {
    // Every stop outlasts its wait: the body goes on while the stop still removes routes and files.
    rig::DelayingRunner slow(_machine->host());
    slow.slow = residueCleanup;
    // The stop takes at least 700 ms but is waited for only 200 ms, so it still runs for about
    // half a second while the tunnel is being set up.
    slow.delay = 700ms;
    EngineTimings timings = rig::shortTimings();
    timings.stopLimit = 200ms;
    _engine = _machine->engine(timings, &slow);
    QCOMPARE(connect(*_engine), std::optional<QString>());
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun")}));
    // Proves that the overlap took place; had the stop ended within its wait, the checks below
    // would show nothing.
    QVERIFY(_machine->diag().contains(QStringLiteral("rollback_timeout reason=switch_to_tun")));
    QTest::qWait(1000);
    // After another second the late stop has had time to finish, and the bypass, the owner file
    // and the core of the new set-up must still be there.
    sessionIsUp(*_engine);
}

void EngineConnectTest::olderStopComingLateLeavesTheNewSession() {
    _engine = _machine->engine();
    QCOMPARE(connect(*_engine), std::optional<QString>());
    // The generation tells sessions apart. A stop is asked for with the generation it belongs to,
    // so session - 1 stands for an older attempt.
    const qint64 session = _engine->generation();
    // A stop that an older attempt asks for only now, after this session was set up.
    testing::runToEnd(_engine->_stopOurXray(QStringLiteral("session_cancelled"), session - 1));
    // Nothing may stand between the skip and the completion, which shows that the outdated stop
    // neither killed a process nor removed a route.
    QCOMPARE(_machine->diagAfter(QStringLiteral("rollback_started reason=session_cancelled")),
             (QStringList{
                 QStringLiteral("rollback_skipped reason=session_cancelled newer_generation=%1").arg(session),
                 QStringLiteral("rollback_completed reason=session_cancelled")}));
    sessionIsUp(*_engine);
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun")}));
}

// The three rows differ in when the older attempt's limit passes: before the newer connect, not at
// all during the test, or after the newer one is connected. The last column lists the states that
// follow from it.
void EngineConnectTest::olderPortClearingLeavesTheNewCore_data() {
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QStringList>("states");
    QTest::newRow("body abandoned at the connect limit")
        << QStringLiteral("passes first")
        << QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/"),
                       QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun")};
    QTest::newRow("attempt superseded by a newer connect")
        << QStringLiteral("never passes")
        << QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTING/"),
                       QStringLiteral("CONNECTED/tun")};
    // The older attempt's limit passes once the newer one is connected: it must not roll back.
    QTest::newRow("connect limit passing after a newer connect succeeded")
        << QStringLiteral("passes later")
        << QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTING/"),
                       QStringLiteral("CONNECTED/tun")};
}

void EngineConnectTest::olderPortClearingLeavesTheNewCore() {
    QFETCH(QString, limit);
    QFETCH(QStringList, states);
    // The first attempt's port clearing asks netstat who holds the proxy ports; the answer comes
    // only after a newer attempt has its core listening on them.
    rig::HoldingRunner gate(_machine->host());
    // Shared because the predicate is handed over to the runner as a copyable function; a plain
    // counter captured by value would be counted separately in each copy.
    auto netstats = std::make_shared<int>(0);
    // The program is compared first, so only netstat calls raise the counter and only the first of
    // them is held. The newer attempt's own netstat calls go through.
    gate.held = [netstats](const CommandSpec& command) {
        return command.program == WindowsHostEmulator::systemProgram(QStringLiteral("netstat.exe")) &&
               (*netstats)++ == 0;
    };
    EngineTimings timings = rig::shortTimings();
    if (limit == QLatin1String("passes first"))
        timings.connectLimit = 3s;
    else if (limit == QLatin1String("passes later"))
        timings.connectLimit = 8s;
    _engine = _machine->engine(timings, &gate);
    auto first = std::make_shared<Attempt>();
    attempt(_engine.get(), rig::kLink, first);
    // Waits until the older attempt is really stuck in its port clearing; an earlier second
    // connect would test a different overlap.
    QTRY_COMPARE_WITH_TIMEOUT(gate.holding(), 1, 10000);
    if (limit == QLatin1String("passes first")) {
        QTRY_VERIFY_WITH_TIMEOUT(first->done, 10000);
        QCOMPARE(first->failure,
                 QStringLiteral("Exception: Таймаут подключения (45с). Этап не завершён — смотри diag.log."));
    }
    QCOMPARE(connect(*_engine), std::optional<QString>());
    if (limit == QLatin1String("passes later")) {
        // The older attempt must still be open here. Had its 8 s already passed, the limit would
        // not have fallen into the newer session and the row would prove nothing.
        QVERIFY(!first->done);
        QTRY_VERIFY_WITH_TIMEOUT(first->done, 15000);
        // The limit ends the replaced attempt quietly: no error, no time-out line in the log and
        // no rollback of the newer session.
        QCOMPARE(first->failure, std::optional<QString>());
        QVERIFY(!_machine->diag().contains(QStringLiteral("failure_stage=GLOBAL_CONNECT_TIMEOUT")));
        sessionIsUp(*_engine);
    }
    sessionIsUp(*_engine);
    const qint64 core = _machine->corePids().first();
    // Counted just before the release, so that everything the older attempt does afterwards shows
    // as a difference.
    const qsizetype kills = _machine->host().commandsKnownAs(QStringLiteral("taskkill")).size();
    const qsizetype commands = _machine->host().commands.size();

    gate.release();
    // Exactly one more command may appear, the held netstat itself. Its answer names the newer
    // core as port holder, and the older attempt must not act on it.
    QTRY_COMPARE_WITH_TIMEOUT(_machine->host().commands.size(), commands + 1, 5000);
    QCOMPARE(_machine->host().commands.last().knownAs, QStringLiteral("netstat"));
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 5000);
    // Only the attempt whose limit passed before the newer connect ended with an error; a replaced
    // one ends without.
    QCOMPARE(first->failure.has_value(), limit == QLatin1String("passes first"));
    // Long enough for the connected watcher to notice a dead port several times over.
    QTest::qWait(1000);
    QCOMPARE(_machine->host().commandsKnownAs(QStringLiteral("taskkill")).size(), kills);
    // A repeat after the wait: a kill or a clean-up that comes a little later would raise the
    // count.
    QCOMPARE(_machine->host().commands.size(), commands + 1);
    QVERIFY(alive(core));
    QCOMPARE(_machine->corePids(), QList<qint64>{core});
    sessionIsUp(*_engine);
    QCOMPARE(_machine->states(), states);
}

void EngineConnectTest::disconnectStillRunningLeavesTheNewSession() {
    // The disconnect's look at what is left of the session answers only after a newer connect is
    // up: what it then sees is the newer session, which it must leave alone.
    rig::HoldingRunner gate(_machine->host());
    _engine = _machine->engine(rig::shortTimings(), &gate);
    QCOMPARE(connect(*_engine), std::optional<QString>());
    auto probes = std::make_shared<int>(0);
    // Set only after the first connect, so the counter starts with the disconnect. Its first look
    // at the tunnel adapter is held, and later looks by the newer connect pass.
    gate.held = [probes](const CommandSpec& command) {
        return WindowsHostEmulator::scriptOf(command).startsWith(
                   QLatin1String("$ad = Get-NetAdapter -Name 'VpnLindra'")) &&
               (*probes)++ == 0;
    };
    auto stopped = std::make_shared<Attempt>();
    // The engine and the outcome are parameters and not captures. The lambda object is gone at the
    // end of this statement, and a coroutine that reads captures after its first suspension would
    // use freed memory, while parameters live in its frame.
    [](WindowsVpnEngine* engine, std::shared_ptr<Attempt> outcome) -> QCoro::Task<> {
        try {
            co_await engine->disconnect();
        } catch (const AppError& error) {
            outcome->failure = error.text();
        }
        outcome->done = true;
    }(_engine.get(), stopped);
    QTRY_COMPARE_WITH_TIMEOUT(gate.holding(), 1, 10000);
    QCOMPARE(connect(*_engine), std::optional<QString>());
    sessionIsUp(*_engine);
    const qint64 core = _machine->corePids().first();

    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(stopped->done, 5000);
    // The disconnect ends normally although it found a newer session; being overtaken is no error.
    QCOMPARE(stopped->failure, std::optional<QString>());
    // Long enough for a second stop and the connected watcher to act.
    QTest::qWait(1000);
    QVERIFY(alive(core));
    sessionIsUp(*_engine);
    // This line would mean that the disconnect took the newer session for leftovers of its own and
    // began a second stop.
    QVERIFY(!_machine->diag().contains(QStringLiteral("rollback_started reason=disconnect_guard")));
    // The newer connect's own check found the adapter the disconnect had not yet taken down.
    QCOMPARE(_machine->states(), (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("CONNECTED/tun"),
                                              QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/"),
                                              QStringLiteral("CONNECTED/tun")}));
}

void EngineConnectTest::foreignPortHolderIsLeftAlone() {
    // Another user's core in its own working directory listens on the HTTP port.
    WindowsHostEmulator& host = _machine->host();
    // Exists only in the emulator's process list. The executable has the same name as the engine's
    // core and only its folder differs, so a match by name alone would kill a foreign process.
    host.processes << WindowsHostEmulator::Process{
        3001, QStringLiteral("xray"),
        QStringLiteral("C:\\Users\\Boris\\AppData\\Roaming\\VpnLindra\\vpnlindra_xray\\xray.exe")};
    // Ties port 10809 to process 3001, which is how the engine learns the id shown in its message.
    host.sockets << WindowsHostEmulator::Socket{
        QStringLiteral("127.0.0.1:10809"), QStringLiteral("0.0.0.0:0"), QStringLiteral("LISTENING"), 3001};
    _engine = _machine->engine();
    const QString message = QStringLiteral(
        "Порты 10808/10809 заняты другой программой (PID 3001). Закройте её и подключитесь снова.");
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_engine->lastError(), std::optional<QString>(message));
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    QVERIFY(host.hasProcess(3001));
    QVERIFY(host.commandsKnownAs(QStringLiteral("taskkill")).isEmpty());
    const QStringList after = _machine->diagAfter(QStringLiteral("stage=KILL_ORPHANS"));
    // The busy port is the last thing logged, so the connect ends before the administrator check,
    // a core start or a rollback.
    QCOMPARE(after.last(), QStringLiteral("failure_stage=ports_busy pids=3001"));
    QVERIFY(picked(after, {QStringLiteral("stage="), QStringLiteral("xray_pid=")}).isEmpty());
    // The foreign core counts here too, which is why machineIsClean(), with its demand for no
    // cores at all, does not fit this test.
    QCOMPARE(_machine->corePids(), QList<qint64>{3001});
    QVERIFY(host.routesTo(kBypass).isEmpty());
}

// With the data plane switched off the connect must end before its first command and say why, not
// fail later on a missing program.
void EngineConnectTest::noWindowsDataPlane() {
    EnginePlatform platform = _machine->platform();
    platform.windowsDataPlane = false;
    _engine = std::make_unique<WindowsVpnEngine>(
        [this](const AppVpnStatus& status) { _machine->statuses.append(status); }, platform);
    const QString message =
        QStringLiteral("VPN подключается только в Windows: на этом компьютере нет PowerShell, "
                       "драйвера Wintun и маршрутов Windows.");
    QCOMPARE(connect(*_engine), QStringLiteral("Exception: ") + message);
    QCOMPARE(_engine->lastError(), std::optional<QString>(message));
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTING/"), QStringLiteral("DISCONNECTED/")}));
    // The whole log is compared, so not even the session reconciliation or the proxy clearing may
    // run.
    QCOMPARE(_machine->diag(), (QStringList{QStringLiteral("stage=CONNECT_BEGIN"),
                                            QStringLiteral("failure_stage=windows_data_plane_missing")}));
    QVERIFY(_machine->host().commands.isEmpty());
    QVERIFY(_machine->corePids().isEmpty());
}

// Destroys the engine while a connect is suspended inside it. The waiting caller must get an error
// instead of hanging, and the started core must not outlive the engine.
void EngineConnectTest::engineDestroyedWhileConnecting() {
    testing::FakeXrayControl late;
    // Holds the connect at the wait for the ports for a second, so that the engine can be
    // destroyed in the middle of it.
    late.portDelay = 1000ms;
    QVERIFY(testing::writeFakeXrayControl(_machine->dir(), late));
    _engine = _machine->engine();
    auto outcome = std::make_shared<Attempt>();
    attempt(_engine.get(), rig::kLink, outcome);
    // Without a running core there would be nothing to prove about its end, so the engine is
    // destroyed only after one has appeared.
    QTRY_COMPARE_WITH_TIMEOUT(_machine->corePids().size(), 1, 10000);
    const qint64 core = _machine->corePids().first();
    _engine.reset();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    // The coroutine's frame survives the engine, resumes with this error and records it in the
    // shared outcome.
    QCOMPARE(outcome->failure,
             std::optional<QString>(QStringLiteral("Exception: Подключение прервано: VPN-движок закрыт.")));
    QTRY_VERIFY_WITH_TIMEOUT(!alive(core), 3000);
    // No further state follows: once the engine is destroyed, its status callback must not be
    // called.
    QCOMPARE(_machine->states(), QStringList{QStringLiteral("CONNECTING/")});
}

// Supplies a main with a QCoreApplication, which gives the coroutines and timers an event loop
// without needing a display. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(EngineConnectTest)
#include "tst_engine_connect.moc"
