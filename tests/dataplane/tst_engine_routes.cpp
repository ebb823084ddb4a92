/*
 * Runs the engine's single steps for uplink choice, bypass route, tunnel conflicts, administrator
 * check and cleanup against an emulated Windows network. A test seeds adapters and routes in the
 * emulator, runs one step to its end, and then checks both the recorded commands and the model
 * they left behind. init() supplies a new folder and a new host for each row, and platform() hands
 * them to the engine. The engine borrows the host by raw pointer, so it must not outlive the row.
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Adapter = WindowsHostEmulator::Adapter;
using Route = WindowsHostEmulator::Route;

// Default routes written as "alias routeMetric interfaceMetric", each on an adapter of its own.
void addDefaultRoutes(WindowsHostEmulator& host, const QStringList& routes) {
    qint64 ifIndex = 10;
    for (const QString& route : routes) {
        const QStringList fields = route.split(QLatin1Char(' '));
        // The metrics are taken from the end because an alias may contain spaces: "vEthernet (WSL)
        // 0 0" has four fields, and the first two are joined again to "vEthernet (WSL)".
        const QString alias = fields.mid(0, fields.size() - 2).join(QLatin1Char(' '));
        host.adapters << Adapter{alias, QStringLiteral("adapter"), ifIndex,
                                 {},    QStringLiteral("Up"),      QString()};
        host.routes << Route{QStringLiteral("0.0.0.0/0"), QStringLiteral("192.168.%1.1").arg(ifIndex),
                             ifIndex, fields.at(fields.size() - 2).toInt(), fields.last().toInt()};
        ++ifIndex;
    }
}

} // namespace

// Routes, the physical uplink and the host checks against the emulated Windows network.
class EngineRoutesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanupTestCase();
    void init();
    void uplinkChoice_data();
    void uplinkChoice();
    void noUsableRouteIgnoresAnOldFile();
    void uplinkLine_data();
    void uplinkLine();
    void everyQuoteInAFolderIsDoubled_data();
    void everyQuoteInAFolderIsDoubled();
    void bypassRouteIsInstalledOnce();
    void bypassRouteIsRemovedFromBothStores();
    void conflictingTunnel_data();
    void conflictingTunnel();
    void adminCheck_data();
    void adminCheck();
    void cleanupsRemoveOnlyTunnelRoutes();

private:
    std::unique_ptr<WindowsVpnEngine> makeEngine();
    EnginePlatform platform();
    // Returns an empty string when the log cannot be opened, so a missing log fails the content
    // checks.
    QString diagLog() const;

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<WindowsHostEmulator> _host;
};

EnginePlatform EngineRoutesTest::platform() {
    EnginePlatform p;
    p.runner = _host.get();
    // The lambdas hold their own copy of the path, so they do not depend on _home after this call.
    p.appSupportDirectory = [dir = _home->path()] { return dir; };
    p.tempDirectory = [dir = _home->path()] { return dir; };
    p.settings.VpnServerIp = QStringLiteral("198.51.100.7");
    // Both limits are far below the 1 s delay of the stalling rows, so those rows reliably run
    // into the timeout.
    p.timings.adminCheckLimit = 200ms;
    p.timings.conflictCheckLimit = 200ms;
    return p;
}

std::unique_ptr<WindowsVpnEngine> EngineRoutesTest::makeEngine() {
    // Status reports are dropped, because these tests look only at commands, routes and the log.
    return std::make_unique<WindowsVpnEngine>([](const AppVpnStatus&) {}, platform());
}

QString EngineRoutesTest::diagLog() const {
    QFile log(_home->filePath(QStringLiteral("vpnlindra_xray/diag.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void EngineRoutesTest::init() {
    // The apostrophe is deliberate: each script that names a file in this folder has to quote it
    // correctly, in every test and not just in the quoting one.
    _home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/it's-XXXXXX"));
    QVERIFY(_home->isValid());
    _host = std::make_unique<WindowsHostEmulator>();
}

void EngineRoutesTest::uplinkChoice_data() {
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QString>("alias");
    QTest::newRow("one physical route") << QStringList{"Ethernet 25 5"} << QStringLiteral("Ethernet");
    // The excluded adapters have metrics of 0 and would win on cost against Ethernet's 50 and 50,
    // so they must be ruled out before metrics are compared. Ethernet is fourth in the list and so
    // has interface 13 and gateway 192.168.13.1.
    QTest::newRow("tunnels and virtual adapters never")
        << QStringList{"Outline-TAP 0 0", "vEthernet (WSL) 0 0", "Tailscale 0 0", "Ethernet 50 50"}
        << QStringLiteral("Ethernet");
    // The alias travels through a UTF-8 file and also contains a space, so both decoding and
    // splitting are exercised.
    QTest::newRow("non-ASCII name intact")
        << QStringList{"Беспроводная сеть 2 0"} << QStringLiteral("Беспроводная сеть");
}

void EngineRoutesTest::uplinkChoice() {
    QFETCH(QStringList, routes);
    QFETCH(QString, alias);
    addDefaultRoutes(*_host, routes);
    auto engine = makeEngine();
    const std::optional<PhysicalUplink> uplink = testing::runToEnd(engine->_resolvePhysicalUplink());

    // What was sent: the one uplink script, exactly (the emulator refuses any other text), with the
    // engine's own uplink file as its output path, under 8 seconds.
    QCOMPARE(_host->commands.size(), 1);
    const WindowsHostEmulator::Recorded& sent = _host->commands.first();
    QCOMPARE(sent.knownAs, QStringLiteral("physical uplink"));
    // The path is compared character for character with the one in the script, so the last
    // separator has to be the platform's own.
    const QString file = _home->filePath(QStringLiteral("vpnlindra_xray")) + QDir::separator() +
                         QStringLiteral("uplink_utf8.txt");
    QCOMPARE(sent.slotValues.value(QStringLiteral("path")), file);
    QCOMPARE(sent.command.limit, std::optional<std::chrono::milliseconds>(8s));

    // What the engine made of the machine's answer: the line the script wrote, read back intact.
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList parts = QString::fromUtf8(written.readAll()).split(QLatin1Char('|'));
    QCOMPARE(parts.first(), alias);
    // Stops the test before the optional is dereferenced below.
    QVERIFY(uplink);
    QCOMPARE(uplink->alias, alias);
    // Gateway and index are compared with the file, not with constants, which ties the result to
    // the line that the script wrote.
    QCOMPARE(uplink->gateway, parts[1]);
    QCOMPARE(uplink->ifIndex, parts[2].toLongLong());
}

void EngineRoutesTest::noUsableRouteIgnoresAnOldFile() {
    // No engine has run yet, so the folder for the planted file must be made here.
    QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("vpnlindra_xray"))));
    QFile old(_home->filePath(QStringLiteral("vpnlindra_xray/uplink_utf8.txt")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // A line that parseUplinkLine() accepts; if the engine read this old file, it would return an
    // uplink and the test would fail.
    old.write("Ethernet|192.168.1.1|12");
    // Closing flushes the text to disk before the engine can look at the file.
    old.close();
    // The only default route belongs to a tunnel, so the machine has no uplink to offer.
    addDefaultRoutes(*_host, {QStringLiteral("Outline-TAP 0 0")});
    auto engine = makeEngine();
    QCOMPARE(testing::runToEnd(engine->_resolvePhysicalUplink()).has_value(), false);
}

void EngineRoutesTest::uplinkLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    // The leading space and the line ending are tolerated, and the parsed alias must come out
    // without them.
    QTest::newRow("well formed") << QStringLiteral(" Ethernet|192.168.1.1|12\r\n") << true;
    QTest::newRow("two parts") << QStringLiteral("Ethernet|192.168.1.1") << false;
    QTest::newRow("index not a number") << QStringLiteral("Ethernet|192.168.1.1|x") << false;
    QTest::newRow("empty alias") << QStringLiteral("|192.168.1.1|3") << false;
    // U+FFFD is what decoders put in place of bytes they cannot read, so such an alias no longer
    // names the real adapter.
    QTest::newRow("replacement character") << QStringLiteral("Eth\uFFFDnet|192.168.1.1|3") << false;
    QTest::newRow("control character") << QStringLiteral("Eth\u0001|192.168.1.1|3") << false;
    // The gateway is later placed in the text of the route commands, so anything beyond a plain
    // IPv4 address has to be rejected here.
    QTest::newRow("gateway not an address") << QStringLiteral("Ethernet|1.2.3.4; Remove-Item x|3") << false;
    // Has the shape of an address, but 300 exceeds the largest octet, 255; a check of the pattern
    // alone would let it pass.
    QTest::newRow("gateway out of range") << QStringLiteral("Ethernet|300.1.1.1|3") << false;
}

void EngineRoutesTest::uplinkLine() {
    QFETCH(QString, line);
    QFETCH(bool, valid);
    const std::optional<PhysicalUplink> uplink = WindowsVpnEngine::parseUplinkLine(line);
    QCOMPARE(uplink.has_value(), valid);
    // The expected parts are fixed to those of the one valid row; another valid row with different
    // values would need columns for them.
    if (valid) {
        QCOMPARE(uplink->alias, QStringLiteral("Ethernet"));
        QCOMPARE(uplink->gateway, QStringLiteral("192.168.1.1"));
        QCOMPARE(uplink->ifIndex, qint64(12));
    }
}

void EngineRoutesTest::everyQuoteInAFolderIsDoubled_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("literal");
    QTest::newRow("apostrophe") << QStringLiteral("O'Neil") << QStringLiteral("'O''Neil'");
    // PowerShell takes the typographic single quotes U+2018 to U+201B for the ASCII one, so each
    // of them would end the literal. Each is doubled with itself, not replaced by an apostrophe,
    // because the folder's name must stay the same.
    QTest::newRow("right single quote")
        << QStringLiteral("D\u2019Angelo") << QStringLiteral("'D\u2019\u2019Angelo'");
    QTest::newRow("left single quote")
        << QStringLiteral("\u2018x\u2018") << QStringLiteral("'\u2018\u2018x\u2018\u2018'");
    QTest::newRow("low single quote") << QStringLiteral("a\u201Ab") << QStringLiteral("'a\u201A\u201Ab'");
    QTest::newRow("reversed single quote")
        << QStringLiteral("a\u201Bb") << QStringLiteral("'a\u201B\u201Bb'");
    // If the first quote were not doubled, the literal would end after x and the rest would run as
    // a command.
    QTest::newRow("a command between quotes")
        << QStringLiteral("x\u2019;Remove-Item -Recurse C:\\;\u2019")
        << QStringLiteral("'x\u2019\u2019;Remove-Item -Recurse C:\\;\u2019\u2019'");
}

void EngineRoutesTest::everyQuoteInAFolderIsDoubled() {
    QFETCH(QString, folder);
    QFETCH(QString, literal);
    // Checks the text of the literal directly; the rest of the test checks that the literal still
    // means the same folder once it is read inside a script.
    QCOMPARE(WindowsVpnEngine::powerShellQuoted(folder), literal);

    // A working directory below that folder: the uplink script names its file in one literal, and
    // the emulator reads the literal as PowerShell does.
    const QString home = _home->filePath(folder);
    QVERIFY(QDir().mkpath(home));
    EnginePlatform p = platform();
    // Only the support folder moves below the quoted name; the runner, limits and temporary folder
    // stay as platform() set them.
    p.appSupportDirectory = [home] { return home; };
    addDefaultRoutes(*_host, {QStringLiteral("Ethernet 25 5")});
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    const std::optional<PhysicalUplink> uplink = testing::runToEnd(engine._resolvePhysicalUplink());
    QVERIFY(_host->problems.isEmpty());
    QCOMPARE(_host->commands.size(), 1);
    QCOMPARE(_host->commands.first().knownAs, QStringLiteral("physical uplink"));
    const QString file = QDir::toNativeSeparators(home + QStringLiteral("/vpnlindra_xray/uplink_utf8.txt"));
    // The slot holds the path after the literal was read, so doubled quotes are single again:
    // O'Neil appears as 'O''Neil' in the script and as O'Neil here.
    QCOMPARE(_host->commands.first().slotValues.value(QStringLiteral("path")), file);
    QVERIFY(uplink.has_value());
    QCOMPARE(uplink->alias, QStringLiteral("Ethernet"));
}

void EngineRoutesTest::bypassRouteIsInstalledOnce() {
    _host->adapters << Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    auto engine = makeEngine();
    testing::runToEnd(engine->_installServerBypassRoute(QStringLiteral("192.168.1.1"), 12));
    // Repeats the call on purpose. Each call first removes the route and then adds it, so two
    // calls send four commands and still leave one route.
    testing::runToEnd(engine->_installServerBypassRoute(QStringLiteral("192.168.1.1"), 12));
    const QList<Route> bypass = _host->routesTo(QStringLiteral("198.51.100.7/32"));
    QCOMPARE(bypass.size(), 1);
    QCOMPARE(bypass.first().nextHop, QStringLiteral("192.168.1.1"));
    QCOMPARE(bypass.first().ifIndex, qint64(12));
    // The leading space and the newline pin the whole message, and the count of 2 shows that the
    // second call logs its result as well.
    QCOMPARE(diagLog().count(
                 QStringLiteral(" vpn_server_bypass route=198.51.100.7/32 gw=192.168.1.1 if=12 exit=0\n")),
             2);
    QCOMPARE(_host->commands.size(), 4);
    QCOMPARE(_host->commands[0].knownAs, QStringLiteral("remove bypass route"));
    QCOMPARE(_host->commands[1].knownAs, QStringLiteral("install bypass route"));
    QCOMPARE(_host->commands[0].command.limit, std::optional<std::chrono::milliseconds>(5s));
    QCOMPARE(_host->commands[1].command.limit, std::optional<std::chrono::milliseconds>(6s));
    QCOMPARE(
        WindowsHostEmulator::scriptOf(_host->commands[1].command),
        QStringLiteral(
            "New-NetRoute -DestinationPrefix '198.51.100.7/32' -NextHop '192.168.1.1' -InterfaceIndex 12 "
            "-RouteMetric 1 -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Out-Null; if (-not "
            "(Get-NetRoute "
            "-DestinationPrefix '198.51.100.7/32' -ErrorAction SilentlyContinue)) { & "
            "'C:\\Windows\\System32\\route.exe' add 198.51.100.7 mask 255.255.255.255 192.168.1.1 metric 1 "
            "if 12 }"));

    testing::runToEnd(engine->_removeServerBypassRoute());
    QVERIFY(_host->routesTo(QStringLiteral("198.51.100.7/32")).isEmpty());
}

void EngineRoutesTest::bypassRouteIsRemovedFromBothStores() {
    // A bypass route of an older run, kept in the persistent store across a restart, and the
    // user's own host route, which stays.
    const Route leftover{QStringLiteral("198.51.100.7/32"), QStringLiteral("192.168.1.1"), 12, 1, 0};
    const Route own{QStringLiteral("192.0.2.9/32"), QStringLiteral("192.168.1.1"), 12, 1, 0};
    _host->adapters << Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    // Both routes go into both stores, so the test can tell a removal by prefix from one that
    // empties a store. Windows restores persistent routes at startup, so one left there would come
    // back.
    _host->routes << leftover << own;
    _host->persistentRoutes << leftover << own;
    auto engine = makeEngine();
    testing::runToEnd(engine->_removeServerBypassRoute());
    QVERIFY(_host->problems.isEmpty());
    QCOMPARE(_host->routesTo(QStringLiteral("198.51.100.7/32")).size(), 0);
    QCOMPARE(_host->persistentRoutes.size(), 1);
    // The one remaining entry must be the user's route; the count alone would also be met if the
    // wrong one had been removed.
    QCOMPARE(_host->persistentRoutes.first().prefix, own.prefix);

    // A new bypass route goes to the active store only.
    testing::runToEnd(engine->_installServerBypassRoute(QStringLiteral("192.168.1.1"), 12));
    QCOMPARE(_host->routesTo(QStringLiteral("198.51.100.7/32")).size(), 1);
    // Still one, the user's own: the installation added nothing that would survive a restart.
    QCOMPARE(_host->persistentRoutes.size(), 1);
}

void EngineRoutesTest::conflictingTunnel_data() {
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<bool>("stalls");
    QTest::addColumn<bool>("conflict");
    // The engine's own adapter is not exempt: while it holds a half-default route it counts as a
    // conflict.
    QTest::newRow("own adapter still holds a half-default") << QStringLiteral("VpnLindra") << false << true;
    QTest::newRow("another tunnel") << QStringLiteral("Outline-TAP") << false << true;
    QTest::newRow("a physical adapter") << QStringLiteral("Ethernet") << false << false;
    // The model contains a real conflict, but a check that runs out of time is answered with
    // false.
    QTest::newRow("a check that does not answer") << QStringLiteral("VpnLindra") << true << false;
}

void EngineRoutesTest::conflictingTunnel() {
    QFETCH(QString, adapter);
    QFETCH(bool, stalls);
    QFETCH(bool, conflict);
    _host->adapters << Adapter{adapter, QStringLiteral("adapter"), 30, {}, QStringLiteral("Up"), QString()};
    // The upper half alone is enough for a conflict, and every row has the same route, so only the
    // adapter's name decides.
    _host->routes << Route{QStringLiteral("128.0.0.0/1"), QStringLiteral("10.10.0.1"), 30, 0, 0};
    if (stalls) {
        WindowsHostEmulator::Scripted slow;
        slow.delay = 1s;
        // The emulator still works out the answer from its model, only too late: 1 s against a
        // limit of 200 ms.
        slow.modelAnswers = true;
        _host->answer(QStringLiteral("conflicting tunnel count"), slow);
    }
    // A static check that takes its own platform, so no engine is built, and the single recorded
    // command below must come from this call.
    QCOMPARE(testing::runToEnd(WindowsVpnEngine::hasConflictingTunnel(platform())), conflict);
    QCOMPARE(_host->commands.size(), 1);
    QCOMPARE(_host->commands.first().knownAs, QStringLiteral("conflicting tunnel count"));
    QCOMPARE(_host->commands.first().command.limit, std::optional<std::chrono::milliseconds>(200ms));
}

void EngineRoutesTest::adminCheck_data() {
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("stalls");
    QTest::addColumn<bool>("admin");
    QTest::newRow("elevated") << true << false << true;
    QTest::newRow("not elevated") << false << false << false;
    // The host is elevated here, so the false result can come only from the timeout: without an
    // answer the engine assumes no administrator rights.
    QTest::newRow("no answer in time") << true << true << false;
}

void EngineRoutesTest::adminCheck() {
    QFETCH(bool, elevated);
    QFETCH(bool, stalls);
    QFETCH(bool, admin);
    _host->elevated = elevated;
    if (stalls) {
        WindowsHostEmulator::Scripted slow;
        slow.delay = 1s;
        slow.modelAnswers = true;
        _host->answer(QStringLiteral("administrator check"), slow);
    }
    auto engine = makeEngine();
    QCOMPARE(testing::runToEnd(engine->_isAdmin()), admin);
    // One command also in the stalling row, so a timeout is not followed by another attempt.
    QCOMPARE(_host->commands.size(), 1);
    QCOMPARE(_host->commands.first().knownAs, QStringLiteral("administrator check"));
}

// Runs the two cleanups one after the other on the same model, so the expected counts of the
// second build on what the first left.
void EngineRoutesTest::cleanupsRemoveOnlyTunnelRoutes() {
    _host->adapters << Adapter{QStringLiteral("VpnLindra"),
                               QStringLiteral("VpnLindra Tunnel"),
                               30,
                               {"1.1.1.1"},
                               QStringLiteral("Up"),
                               QString()}
                    << Adapter{QStringLiteral("Local Area Connection 3"),
                               QStringLiteral("Wintun Userspace Tunnel"),
                               31,
                               {"8.8.8.8"},
                               QStringLiteral("Up"),
                               QString()}
                    << Adapter{QStringLiteral("Ethernet"),
                               QStringLiteral("Intel Ethernet"),
                               5,
                               {"192.168.1.1"},
                               QStringLiteral("Up"),
                               QString()};
    const QStringList prefixes{"0.0.0.0/1", "128.0.0.0/1", "0.0.0.0/0", "10.10.0.0/24"};
    // Three adapters with four prefixes each make 12 routes, the same set on the physical adapter
    // as on the tunnels, so a removal by prefix alone would be noticed.
    for (const qint64 ifIndex : {30, 31, 5})
        for (const QString& prefix : prefixes)
            _host->routes << Route{prefix, QStringLiteral("10.10.0.1"), ifIndex, 0, 0};

    auto engine = makeEngine();
    testing::runToEnd(engine->_removeLegacyManualCaptureRoutes());
    QCOMPARE(_host->commands.size(), 1);
    QCOMPARE(_host->commands.last().knownAs, QStringLiteral("remove legacy capture routes"));
    QCOMPARE(_host->routes.size(), 4 + 1 + 1);
    for (const Route& route : _host->routes)
        QVERIFY(route.ifIndex == 5 || route.prefix == QLatin1String("10.10.0.0/24"));

    testing::runToEnd(engine->_cleanupTunResiduals());
    QCOMPARE(_host->commands.size(), 2);
    QCOMPARE(_host->commands.last().knownAs, QStringLiteral("tun residue cleanup"));
    // The two tunnel subnets go as well, which leaves the four on interface 5.
    QCOMPARE(_host->routes.size(), 4);
    for (const Route& route : _host->routes)
        QCOMPARE(route.ifIndex, qint64(5));
    // The DNS servers of both tunnels are cleared, while those of the physical adapter must
    // survive.
    QVERIFY(_host->adapters[0].dnsServers.isEmpty());
    QVERIFY(_host->adapters[1].dnsServers.isEmpty());
    QCOMPARE(_host->adapters[2].dnsServers, QStringList{"192.168.1.1"});
    QVERIFY(diagLog().contains(QStringLiteral(" tun_residual_cleanup done exit=0\n")));
}

// Commands whose caller stopped waiting run on for the emulator's full delay (1 s); they end before
// the program does, so that no abandoned work is left suspended at exit.
void EngineRoutesTest::cleanupTestCase() {
    // qWait() keeps the event loop running, so the delayed commands can finish; a plain sleep
    // would leave them pending. The extra 100 ms is a margin over their 1 s delay.
    QTest::qWait(1100);
}

QTEST_GUILESS_MAIN(EngineRoutesTest)
#include "tst_engine_routes.moc"
