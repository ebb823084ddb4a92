/*
 * Seeds an emulated Windows host with leftovers of an earlier VPN session, runs
 * WindowsVpnEngine::reconcileExistingSession on it and checks whether the engine adopts the
 * session, rolls it back or finds none. Each test gets a new machine from init(), leaveSession()
 * fills its host model, and the engine is then run to its end. The tests judge the result by the
 * diagnostic lines, the reported states and what is left in the host model. The echo and the
 * listening socket live outside the machine, so cleanup() has to reset them between rows.
 */
#include "engine_rig.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Adapter = WindowsHostEmulator::Adapter;
using Route = WindowsHostEmulator::Route;

// The same number is written out in imagePathQuery() and in the expected log lines, so all of them
// change together.
constexpr qint64 kCorePid = 4242;
// Ties the half-default routes to the tunnel adapter, while the bypass route sits on interface 12.
constexpr qint64 kTunIndex = 61;

enum Halves { NoHalves, LowHalfOnly, BothHalves };

// Picks out the commands that look up the image path of process 4242 by the text of their script,
// so that a runner can delay those and no others.
bool imagePathQuery(const CommandSpec& command) {
    return WindowsHostEmulator::scriptOf(command).contains(QLatin1String("[VLPath]::Get(4242)"));
}

} // namespace

// Lets QtTest carry the enum in a data column. The macro specialises a template of Qt's, so it
// stands outside the unnamed namespace and before the first addColumn or QFETCH of this type.
Q_DECLARE_METATYPE(Halves)

// Adoption or removal of what an earlier run left on the machine, and the watcher of an adopted
// core, on the emulated host; health is measured over real sockets (1.1.1.1:443, the echo).
class EngineReconcileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void decisionTable_data();
    void decisionTable();
    void adoptedCoreEndsOnce();
    void disconnectSilencesTheAdoptionWatcher();

private:
    // An earlier run's session: its core (model only), its adapter and routes.
    void leaveSession(bool core, bool tunUp, const QString& ip, Halves halves, bool bypass);
    // Gives the pid file's text, then the pid and the executable from the JSON file. An empty list
    // means that at least one of the two files could not be opened, not that both are gone.
    QStringList ownerFile() const;
    // Seeds a complete, healthy session and returns true only if the engine adopted it; a failed
    // echo setup or a failed listen gives false too.
    bool adopt(WindowsVpnEngine& engine);

    // Replaced before each row, so nothing in the host model carries over. Engines are locals of
    // the tests and are gone by the time their machine is replaced.
    std::unique_ptr<rig::Machine> _machine;
    std::unique_ptr<QTcpServer> _resolver;
};

// A failure here makes QtTest skip the remaining tests, and the returned text becomes the failure
// message.
void EngineReconcileTest::initTestCase() {
    const QString problem = rig::prepareProcess();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void EngineReconcileTest::init() {
    _machine = std::make_unique<rig::Machine>();
    QVERIFY(_machine->ready());
    _machine->withUplink();
    QVERIFY(QDir().mkpath(_machine->dir()));
}

// QtTest runs this after a failed row as well. Dropping the server frees the port, which the next
// row may need to bind again or to find closed.
void EngineReconcileTest::cleanup() {
    _resolver.reset();
    QVERIFY(rig::setEcho(rig::kDirectCaller, std::nullopt));
}

// Only appends to the host model, so it relies on the new machine from init(). It writes no owner
// files, which means that files found later came from the engine.
void EngineReconcileTest::leaveSession(bool core, bool tunUp, const QString& ip, Halves halves, bool bypass) {
    WindowsHostEmulator& host = _machine->host();
    if (core)
        host.processes << WindowsHostEmulator::Process{
            kCorePid, QStringLiteral("xray"), QDir(_machine->dir()).filePath(QStringLiteral("xray.exe"))};
    // The adapter is added in every case, even for the "nothing" row, where it is disconnected and
    // has no address. An adapter that merely exists must therefore not count as a running tunnel.
    host.adapters << Adapter{QStringLiteral("VpnLindra"),
                             QStringLiteral("VPN Lindra"),
                             kTunIndex,
                             {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")},
                             tunUp ? QStringLiteral("Up") : QStringLiteral("Disconnected"),
                             ip};
    // Both LowHalfOnly and BothHalves need the low route; only BothHalves adds the high one below.
    if (halves != NoHalves)
        host.routes << Route{QStringLiteral("0.0.0.0/1"), QStringLiteral("0.0.0.0"), kTunIndex, 0, 0};
    if (halves == BothHalves)
        host.routes << Route{QStringLiteral("128.0.0.0/1"), QStringLiteral("0.0.0.0"), kTunIndex, 0, 0};
    // A host route for the server through the physical gateway, on interface 12 rather than the
    // tunnel.
    if (bypass)
        host.routes << Route{rig::kServerIp + QStringLiteral("/32"), QStringLiteral("192.168.1.1"), 12, 1, 0};
}

QStringList EngineReconcileTest::ownerFile() const {
    QFile pid(QDir(_machine->dir()).filePath(QStringLiteral("xray.pid")));
    QFile owner(QDir(_machine->dir()).filePath(QStringLiteral("session_owner.json")));
    if (!pid.open(QIODevice::ReadOnly) || !owner.open(QIODevice::ReadOnly))
        return {};
    const Json json = Json::parse(owner.readAll().toStdString());
    // The pid text is returned untrimmed, so a stray newline in the file would fail the comparison
    // with "4242".
    return {QString::fromUtf8(pid.readAll()), QString::number(json.at("pid").get<qint64>()),
            QString::fromStdString(json.at("exe").get<std::string>())};
}

// The first seven columns are input. "lines" holds the log expected after the opening
// SESSION_RECONCILE line, and "cleanup" is the rollback reason, empty where no rollback may
// happen. Values are streamed by position, so a new column needs a value at the same place in
// every row.
void EngineReconcileTest::decisionTable_data() {
    QTest::addColumn<bool>("core");
    QTest::addColumn<bool>("tunUp");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<Halves>("halves");
    QTest::addColumn<bool>("bypass");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("exit");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("cleanup");

    const QString gw = QStringLiteral("10.10.0.1/24");
    const QString none = QString();
    QTest::newRow("nothing") << false << false << none << NoHalves << false << false << none
                             << QStringList{QStringLiteral(
                                                "session_detect xray_pids= tun=false ip= routes=false "
                                                "bypass=false complete=false"),
                                            QStringLiteral("stage=SESSION_NONE reason=startup")}
                             << none;
    // One leftover is enough for a rollback, although no core, tunnel or half route remains.
    QTest::newRow("only a bypass route")
        << false << false << none << NoHalves << true << false << none
        << QStringList{QStringLiteral(
                           "session_detect xray_pids= tun=false ip= routes=false bypass=true complete=false"),
                       QStringLiteral(
                           "stage=SESSION_STALE_PARTIAL reason=startup xray=false tun=false routes=false "
                           "bypass=true")}
        << QStringLiteral("stale_partial_startup");
    QTest::newRow("complete and healthy")
        << true << true << gw << BothHalves << true << true << rig::kExpectedExit
        << QStringList{QStringLiteral(
                           "session_detect xray_pids=4242 tun=true ip=10.10.0.1/24 routes=true bypass=true "
                           "complete=true"),
                       QStringLiteral("session_health tcp443=true system_exit=203.0.113.20"),
                       QStringLiteral("stage=SESSION_ADOPTED pid=4242 reason=startup")}
        << none;
    // The bypass flag is false and the session still counts as complete, so that route is not part
    // of completeness. TCP works too; the exit address alone makes the session unhealthy.
    QTest::newRow("complete, exit is the user's own address")
        << true << true << gw << BothHalves << false << true << rig::kUserPublicIp
        << QStringList{QStringLiteral(
                           "session_detect xray_pids=4242 tun=true ip=10.10.0.1/24 routes=true bypass=false "
                           "complete=true"),
                       QStringLiteral("session_health tcp443=true system_exit=192.0.2.55"),
                       QStringLiteral("stage=SESSION_STALE_UNHEALTHY reason=startup")}
        << QStringLiteral("stale_unhealthy_startup");
    QTest::newRow("complete, no TCP to the resolver")
        << true << true << gw << BothHalves << true << false << rig::kExpectedExit
        << QStringList{QStringLiteral(
                           "session_detect xray_pids=4242 tun=true ip=10.10.0.1/24 routes=true bypass=true "
                           "complete=true"),
                       QStringLiteral("session_health tcp443=false system_exit=203.0.113.20"),
                       QStringLiteral("stage=SESSION_STALE_UNHEALTHY reason=startup")}
        << QStringLiteral("stale_unhealthy_startup");
    // All four flags are true, yet the address makes the session incomplete. No session_health
    // line is expected, because health is measured for complete sessions only.
    QTest::newRow("adapter at another address")
        << true << true << QStringLiteral("10.20.0.1/24") << BothHalves << true << true << rig::kExpectedExit
        << QStringList{QStringLiteral(
                           "session_detect xray_pids=4242 tun=true ip=10.20.0.1/24 routes=true bypass=true "
                           "complete=false"),
                       QStringLiteral(
                           "stage=SESSION_STALE_PARTIAL reason=startup xray=true tun=true routes=true "
                           "bypass=true")}
        << QStringLiteral("stale_partial_startup");
    QTest::newRow("one half-default route")
        << true << true << gw << LowHalfOnly << false << true << rig::kExpectedExit
        << QStringList{QStringLiteral("session_detect xray_pids=4242 tun=true ip=10.10.0.1/24 routes=false "
                                      "bypass=false complete=false"),
                       QStringLiteral(
                           "stage=SESSION_STALE_PARTIAL reason=startup xray=true tun=true routes=false "
                           "bypass=false")}
        << QStringLiteral("stale_partial_startup");
    QTest::newRow("adapter down, routes left")
        << false << false << gw << BothHalves << false << true << rig::kExpectedExit
        << QStringList{QStringLiteral("session_detect xray_pids= tun=false ip= routes=true bypass=false "
                                      "complete=false"),
                       QStringLiteral(
                           "stage=SESSION_STALE_PARTIAL reason=startup xray=false tun=false routes=true "
                           "bypass=false")}
        << QStringLiteral("stale_partial_startup");
}

void EngineReconcileTest::decisionTable() {
    QFETCH(bool, core);
    QFETCH(bool, tunUp);
    QFETCH(QString, ip);
    QFETCH(Halves, halves);
    QFETCH(bool, bypass);
    QFETCH(bool, tcp);
    QFETCH(QString, exit);
    QFETCH(QStringList, lines);
    QFETCH(QString, cleanup);

    leaveSession(core, tunUp, ip, halves, bypass);
    // An empty exit turns into nullopt, so the echo is set to no address rather than to an empty
    // one.
    QVERIFY(rig::setEcho(rig::kDirectCaller, exit.isEmpty() ? std::nullopt : std::optional<QString>(exit)));
    if (tcp) {
        _resolver = std::make_unique<QTcpServer>();
        QVERIFY2(_resolver->listen(QHostAddress(QStringLiteral("1.1.1.1")), 443),
                 "1.1.1.1 is not an address of this namespace: run through scripts/netns-public-run");
    }
    auto engine = _machine->engine();
    const bool adopted = testing::runToEnd(engine->reconcileExistingSession(QStringLiteral("startup")));

    const QStringList diag = _machine->diag();
    // Compares only the head of the log: the healthy row has three lines, so four entries are
    // taken. What may follow depends on the outcome and is checked below.
    QCOMPARE(diag.mid(0, lines.size() + 1),
             QStringList{QStringLiteral("stage=SESSION_RECONCILE reason=startup")} + lines);
    const WindowsHostEmulator& host = _machine->host();
    if (lines.last().startsWith(QLatin1String("stage=SESSION_ADOPTED"))) {
        QVERIFY(adopted);
        QCOMPARE(_machine->states(), QStringList{QStringLiteral("CONNECTED/tun")});
        QCOMPARE(engine->mode(), QStringLiteral("tun"));
        const QString core = QDir(_machine->dir()).filePath(QStringLiteral("xray.exe"));
        // leaveSession() left no such files, so this shows that adoption itself records the core
        // as owned.
        QCOMPARE(ownerFile(), (QStringList{QStringLiteral("4242"), QStringLiteral("4242"), core}));
        QVERIFY(host.hasProcess(kCorePid));
        QVERIFY(host.tunnelUp());
        QCOMPARE(diag.size(), lines.size() + 1);
        return;
    }
    QVERIFY(!adopted);
    // With nothing to clean up, the log must end here and no status may be reported at all.
    if (cleanup.isEmpty()) {
        QCOMPARE(diag.size(), lines.size() + 1);
        QVERIFY(_machine->statuses.isEmpty());
        return;
    }
    QCOMPARE(_machine->states(), QStringList{QStringLiteral("DISCONNECTED/")});
    // value() yields an empty string past the end, so a log that stops early fails the comparison
    // instead of reading out of bounds.
    QCOMPARE(diag.value(lines.size() + 1), QStringLiteral("rollback_started reason=") + cleanup);
    QCOMPARE(diag.last(), QStringLiteral("rollback_completed reason=") + cleanup);
    // The kill line must be present exactly when the row had a core, and absent otherwise.
    QCOMPARE(diag.contains(QStringLiteral("kill_owned_xray pid=4242 reason=") + cleanup), core);
    QVERIFY(!host.hasProcess(kCorePid));
    QVERIFY(!_machine->ownerFilesPresent());
    QVERIFY(host.routesTo(QStringLiteral("0.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(QStringLiteral("128.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(rig::kServerIp + QStringLiteral("/32")).isEmpty());
    QCOMPARE(host.routesTo(QStringLiteral("0.0.0.0/0")).size(), 1);
}

bool EngineReconcileTest::adopt(WindowsVpnEngine& engine) {
    leaveSession(true, true, QStringLiteral("10.10.0.1/24"), BothHalves, true);
    if (!rig::setEcho(rig::kDirectCaller, rig::kExpectedExit))
        return false;
    _resolver = std::make_unique<QTcpServer>();
    // The listener must be up before reconciliation starts, since the health check connects during
    // it; && keeps that order and skips the engine if listening fails.
    return _resolver->listen(QHostAddress(QStringLiteral("1.1.1.1")), 443) &&
           testing::runToEnd(engine.reconcileExistingSession(QStringLiteral("startup")));
}

void EngineReconcileTest::adoptedCoreEndsOnce() {
    // Each look at the core outlasts the watcher's period, so ticks come due while one runs.
    rig::DelayingRunner slow(_machine->host());
    slow.slow = imagePathQuery;
    slow.delay = 500ms;
    // The runner is declared before the engine, so it is destroyed after the engine that uses it.
    auto engine = _machine->engine(rig::shortTimings(), &slow);
    QVERIFY(adopt(*engine));
    // Longer than one delayed look of 500 ms: a look that finds the core alive must leave the
    // state alone.
    QTest::qWait(800);
    QCOMPARE(_machine->states(), QStringList{QStringLiteral("CONNECTED/tun")});

    // The core ends from outside; the owner file still names it.
    _machine->host().processes.clear();
    QVERIFY(!ownerFile().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(_machine->diag().contains(QStringLiteral("adopted_xray_gone pid=4242")), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(_machine->states(),
                              (QStringList{QStringLiteral("CONNECTED/tun"), QStringLiteral("DISCONNECTED/")}),
                              5000);
    // Three times the delay of a look, which gives an overlapping or queued tick time to report
    // the same end again. The state list and the count of one below would show it.
    QTest::qWait(1500);
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTED/tun"), QStringLiteral("DISCONNECTED/")}));
    QCOMPARE(_machine->diag().count(QStringLiteral("adopted_xray_gone pid=4242")), 1);
    const WindowsHostEmulator& host = _machine->host();
    QVERIFY(host.routesTo(QStringLiteral("0.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(QStringLiteral("128.0.0.0/1")).isEmpty());
    QVERIFY(host.routesTo(rig::kServerIp + QStringLiteral("/32")).isEmpty());
    // One missing file would satisfy this check, hence the second one.
    QVERIFY(ownerFile().isEmpty());
    QVERIFY(!_machine->ownerFilesPresent());
}

// Disconnecting ends the same core whose disappearance the watcher reports in the test above. Here
// the end is wanted, so it must produce neither the adopted_xray_gone line nor a second
// DISCONNECTED.
void EngineReconcileTest::disconnectSilencesTheAdoptionWatcher() {
    auto engine = _machine->engine();
    QVERIFY(adopt(*engine));
    testing::runToEnd(engine->disconnect());
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTED/tun"), QStringLiteral("DISCONNECTED/")}));
    QVERIFY(!_machine->host().hasProcess(kCorePid));
    // The core is gone, but the adoption's watcher belongs to an older generation now.
    QTest::qWait(1000);
    QVERIFY(!_machine->diag().contains(QStringLiteral("adopted_xray_gone pid=4242")));
    QCOMPARE(_machine->states(),
             (QStringList{QStringLiteral("CONNECTED/tun"), QStringLiteral("DISCONNECTED/")}));
}

// Runs the tests under a QCoreApplication: sockets and timers need its event loop, but no display
// is required.
QTEST_GUILESS_MAIN(EngineReconcileTest)
#include "tst_engine_reconcile.moc"
