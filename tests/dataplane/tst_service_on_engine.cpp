#include "common/errors.h"
#include "engine_rig.h"
#include "session/vpn_service.h"
#include "support/test_support.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString kBypass = QStringLiteral("198.51.100.7/32");

QCoro::Task<> noDeadTunnelHandler() {
    co_return;
}

// The outcome of a connect that runs while the test goes on.
struct Outcome {
    bool done = false;
    std::optional<QString> failure;
};

QCoro::Task<> connectInBackground(VpnService* service, std::shared_ptr<Outcome> outcome) {
    try {
        co_await service->connectUrl(rig::kLink);
    } catch (const AppError& error) {
        outcome->failure = error.text();
    }
    outcome->done = true;
}

// The session service's own lines of a captured standard output (the engine writes its diagnostic
// and configuration lines there too).
QStringList serviceLines(testing::StdoutCapture& capture) {
    QStringList lines;
    for (const QString& line : capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("VPN_DIAG ")) &&
            !line.startsWith(QLatin1String("XRAY_CFG_OUTBOUND")))
            lines << line;
    return lines;
}

} // namespace

// The session service driving the real engine on the emulated host: a user's connect and disconnect
// from start to end, and what the machine looks like afterwards.
class ServiceOnEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanupTestCase();
    void initTestCase();
    void connectsAndDisconnectsCleanly();
    void connectSupersededWhileItWaitsForItsDisconnect();
};

void ServiceOnEngineTest::initTestCase() {
    const QString problem = rig::prepareProcess();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void ServiceOnEngineTest::connectsAndDisconnectsCleanly() {
    rig::Machine machine;
    QVERIFY(machine.ready());
    machine.withUplink();
    QVERIFY(machine.installCore());
    QVERIFY(rig::setEcho(rig::kProxyCaller, rig::kExpectedExit));
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kUserPublicIp));
    WindowsHostEmulator& host = machine.host();

    QList<AppVpnStatus> shown;
    VpnServiceTimings timings;
    timings.grace = 1h; // the health watch is not part of this scenario
    const VpnEngineFactory makeEngine = [&machine](VpnEngine::StatusCallback onStatus) {
        EnginePlatform platform = machine.platform();
        platform.timings = rig::shortTimings();
        return std::unique_ptr<VpnEngine>(std::make_unique<WindowsVpnEngine>(std::move(onStatus), platform));
    };
    auto service = std::make_unique<VpnService>(
        noDeadTunnelHandler, [&shown](const AppVpnStatus& status) { shown.append(status); }, makeEngine,
        timings);

    {
        testing::StdoutCapture capture;
        QCOMPARE(testing::failureOf(service->connectUrl(rig::kLink)), std::optional<QString>());
        QCOMPARE(serviceLines(capture),
                 (QStringList{QStringLiteral("VPN_SESSION_START generation=1"),
                              QStringLiteral("VPN_STATE CONNECTING"), QStringLiteral("VPN_STATE CONNECTED"),
                              QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=1 grace_s=3600")}));
    }
    QCOMPARE(service->lifecycle(), VpnLifecycle::connected);

    // The adoption check before the connect found nothing, the clean disconnect reported once, then the
    // connect itself: every report reached the owner unchanged and in order.
    QStringList seen;
    for (const AppVpnStatus& status : shown)
        seen << status.state() + QLatin1Char('/') + status.mode();
    QCOMPARE(seen, (QStringList{QStringLiteral("DISCONNECTED/"), QStringLiteral("CONNECTING/"),
                                QStringLiteral("CONNECTED/tun")}));
    const QList<qint64> cores = machine.corePids();
    QCOMPARE(cores.size(), 1);
    QVERIFY(host.tunnelUp());
    QCOMPARE(host.routesTo(QStringLiteral("0.0.0.0/1")).size(), 1);
    QCOMPARE(host.routesTo(QStringLiteral("128.0.0.0/1")).size(), 1);
    QCOMPARE(host.routesTo(kBypass).size(), 1);
    QVERIFY(machine.ownerFilesPresent());

    {
        testing::StdoutCapture capture;
        QCOMPARE(testing::failureOf(service->disconnect(QStringLiteral("USER_BUTTON"))),
                 std::optional<QString>());
        QCOMPARE(serviceLines(capture), (QStringList{QStringLiteral("VPN_USER_DISCONNECT generation=1"),
                                                     QStringLiteral("VPN_DISCONNECT_SOURCE=USER_BUTTON"),
                                                     QStringLiteral("VPN_STATE DISCONNECTING"),
                                                     QStringLiteral("VPN_STATE DISCONNECTED")}));
    }
    QCOMPARE(service->lifecycle(), VpnLifecycle::disconnected);
    QCOMPARE(shown.last().state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(shown.last().mode(), QString());

    // Nothing of the session is left on the machine.
    QTRY_VERIFY_WITH_TIMEOUT(machine.corePids().isEmpty(), 3000);
    QVERIFY(!host.tunnelUp());
    QVERIFY(host.routesTo(QStringLiteral("0.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(QStringLiteral("128.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(kBypass).isEmpty());
    QCOMPARE(host.routesTo(QStringLiteral("0.0.0.0/0")).size(), 1);
    QVERIFY(!machine.ownerFilesPresent());
    QVERIFY(host.value(QStringLiteral("ProxyServer")) !=
            std::optional<QString>(QStringLiteral("127.0.0.1:10809")));

    service->dispose();
    service.reset();
    // The engine goes from the event loop.
    QTest::qWait(10);
}

void ServiceOnEngineTest::connectSupersededWhileItWaitsForItsDisconnect() {
    rig::Machine machine;
    QVERIFY(machine.ready());
    machine.withUplink();
    QVERIFY(machine.installCore());
    QVERIFY(rig::setEcho(rig::kProxyCaller, rig::kExpectedExit));
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kUserPublicIp));
    // The first connect's clean disconnect hangs in its first registry command (holding the proxy
    // lock) until the second connect's engine connect has begun.
    rig::HoldingRunner gate(machine.host());
    auto regs = std::make_shared<int>(0);
    gate.held = [regs](const CommandSpec& command) {
        return command.program == WindowsHostEmulator::systemProgram(QStringLiteral("reg.exe")) &&
               (*regs)++ == 0;
    };
    VpnServiceTimings timings;
    timings.grace = 1h;
    timings.disconnectLimit = 500ms;
    const VpnEngineFactory makeEngine = [&machine, &gate](VpnEngine::StatusCallback onStatus) {
        EnginePlatform platform = machine.platform(&gate);
        platform.timings = rig::shortTimings();
        return std::unique_ptr<VpnEngine>(std::make_unique<WindowsVpnEngine>(std::move(onStatus), platform));
    };
    QList<AppVpnStatus> shown;
    auto service = std::make_unique<VpnService>(
        noDeadTunnelHandler, [&shown](const AppVpnStatus& status) { shown.append(status); }, makeEngine,
        timings);

    auto first = std::make_shared<Outcome>();
    connectInBackground(service.get(), first);
    QTRY_COMPARE_WITH_TIMEOUT(gate.holding(), 1, 10000);
    auto second = std::make_shared<Outcome>();
    connectInBackground(service.get(), second);
    QTRY_VERIFY_WITH_TIMEOUT(machine.diag().contains(QStringLiteral("stage=CLEAR_PROXY")), 10000);
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 15000);
    QCOMPARE(first->failure, std::optional<QString>());
    QCOMPARE(second->failure, std::optional<QString>());
    // Long enough for the released disconnect to finish and the watcher to look.
    QTest::qWait(1000);

    // Only the second connect reached the engine, and its session is whole.
    QCOMPARE(machine.diag().count(QStringLiteral("stage=CONNECT_BEGIN")), 1);
    QCOMPARE(service->lifecycle(), VpnLifecycle::connected);
    QCOMPARE(shown.last().state(), QStringLiteral("CONNECTED"));
    QCOMPARE(machine.corePids().size(), 1);
    QVERIFY(machine.host().tunnelUp());
    QCOMPARE(machine.host().routesTo(kBypass).size(), 1);
    QVERIFY(machine.ownerFilesPresent());

    service->dispose();
    service.reset();
    QTest::qWait(10);
}

// The emulated machine's late reports (the system's exit address, the echo) end before the program
// does, so that no abandoned work is left suspended at exit.
void ServiceOnEngineTest::cleanupTestCase() {
    QTest::qWait(1000);
}

QTEST_GUILESS_MAIN(ServiceOnEngineTest)
#include "tst_service_on_engine.moc"
