/*
 * Checks what the engine concludes from live answers on the network. A test sets which address the
 * echo gives a caller behind the proxy and which a direct caller, starts the fake core if a proxy
 * is wanted, and compares the engine's verdict. Because the two addresses differ, the result also
 * tells which way a request went. The echo and the application proxy outlive a test, so init() and
 * cleanup() put them back. The fake core has to be listening before an exit probe through it is
 * made.
 */
#include "engine_rig.h"
#include "support/fake_xray/fake_xray_control.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

// The reachability probes over real sockets: the exit address through the stand-in core's HTTP
// proxy and without any proxy, asked of the local backend's echo; a TCP connection to 1.1.1.1:443
// and a lookup through the system resolver, inside a namespace whose hosts file and addresses are
// its own.
class EngineProbesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void exitAddressFromBody_data();
    void exitAddressFromBody();
    void exitThroughTheProxy_data();
    void exitThroughTheProxy();
    void exitWithoutProxyPortAsksNothing();
    void exitProbeTimesOut();
    void systemExitIgnoresEveryProxy();
    void directTcp();
    void systemDns_data();
    void systemDns();
    void systemDnsAsksAgainEveryTime();

private:
    bool startProxyCore();

    std::unique_ptr<rig::Machine> _machine;
    // Stays null in tests that need no proxy, and cleanup() relies on that.
    std::unique_ptr<QProcess> _core;
};

// A failure here makes Qt Test skip the test functions, so the reason is passed on as the message.
void EngineProbesTest::initTestCase() {
    const QString problem = rig::prepareProcess();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void EngineProbesTest::init() {
    _machine = std::make_unique<rig::Machine>();
    QVERIFY(_machine->ready());
    // exitProbeTimesOut() leaves a delay of three seconds behind, which would slow down or fail
    // the tests after it.
    QVERIFY(rig::setEchoDelay(0));
}

// Runs after failed tests too, so a test may return early without tidying up.
void EngineProbesTest::cleanup() {
    if (_core) {
        _core->kill();
        // Waiting for the end frees ports 10808 and 10809; otherwise the core of the next test
        // could find them still taken.
        _core->waitForFinished();
        _core.reset();
    }
    // This setting belongs to the whole process and not to one test.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(rig::setEcho(rig::kProxyCaller, std::nullopt));
    QVERIFY(rig::setEcho(rig::kDirectCaller, std::nullopt));
}

// Returns false instead of using QVERIFY, which would leave only this helper; the callers wrap the
// result in their own QVERIFY and so stop in time.
bool EngineProbesTest::startProxyCore() {
    const QString config = QDir(_machine->dir()).filePath(QStringLiteral("config.json"));
    QDir().mkpath(_machine->dir());
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // As the engine writes it: the HTTP inbound serves only who knows the run's credentials.
    file.write(R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks"},)"
               R"({"tag":"http","listen":"127.0.0.1","port":10809,"protocol":"http",)"
               R"("settings":{"accounts":[{"user":"vl-probe","pass":"s3cret"}]}}]})");
    // Closing writes the buffered text out before the other process opens the file.
    file.close();
    _core = std::make_unique<QProcess>();
    _core->start(testing::fakeXrayProgram(), {QStringLiteral("run"), QStringLiteral("-c"), config});
    auto engine = _machine->engine();
    // start() returns before the program listens on anything. The engine's own wait for the port
    // bridges that gap, and a core that fails to come up ends here as false.
    return testing::runToEnd(engine->_waitPort(50));
}

void EngineProbesTest::exitAddressFromBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("address");
    QTest::newRow("address and line feed") << QByteArray("203.0.113.7\n") << QStringLiteral("203.0.113.7");
    QTest::newRow("blanks around") << QByteArray("  198.51.100.4 \r\n") << QStringLiteral("198.51.100.4");
    QTest::newRow("pattern only, not a range check")
        << QByteArray("999.1.1.1") << QStringLiteral("999.1.1.1");
    // The whole trimmed body has to be one address. It is not searched for one, so neither this
    // list nor the HTML page below yields a result.
    QTest::newRow("two addresses") << QByteArray("203.0.113.7, 10.0.0.1") << QString();
    QTest::newRow("HTML page") << QByteArray("<html><body>203.0.113.7</body></html>") << QString();
    // The invalid byte spoils the whole answer; dropping it would have left a good-looking
    // address.
    QTest::newRow("malformed UTF-8") << QByteArray("203.0.113.7\xff") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void EngineProbesTest::exitAddressFromBody() {
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    // An empty expected address stands for no result.
    QCOMPARE(WindowsVpnEngine::exitAddressFromBody(body).value_or(QString()), address);
}

void EngineProbesTest::exitThroughTheProxy_data() {
    QTest::addColumn<QString>("proxyExit");
    QTest::addColumn<QString>("directExit");
    QTest::addColumn<QString>("probed");
    QTest::addColumn<bool>("alive");
    // The direct caller would be told another address, so this row passes only if the request went
    // through the proxy. The rows below turn it round: a probe that fell back to the direct way
    // would find the expected exit and wrongly report the tunnel as alive.
    QTest::newRow("expected exit") << rig::kExpectedExit << rig::kUserPublicIp << rig::kExpectedExit << true;
    QTest::newRow("another exit") << QStringLiteral("198.51.100.99") << rig::kExpectedExit
                                  << QStringLiteral("198.51.100.99") << false;
    QTest::newRow("not an address") << QStringLiteral("rate limited") << rig::kExpectedExit << QString()
                                    << false;
    // An echo answer is small: one past its limit is not read, however well the address in it reads.
    QTest::newRow("answer past the limit") << rig::kExpectedExit + QString(64 * 1024, QLatin1Char(' '))
                                           << rig::kExpectedExit << QString() << false;
}

void EngineProbesTest::exitThroughTheProxy() {
    QFETCH(QString, proxyExit);
    QFETCH(QString, directExit);
    QFETCH(QString, probed);
    QFETCH(bool, alive);
    QVERIFY(rig::setEcho(rig::kProxyCaller, proxyExit));
    QVERIFY(rig::setEcho(rig::kDirectCaller, directExit));
    QVERIFY(startProxyCore());
    auto engine = _machine->engine();
    QCOMPARE(testing::runToEnd(engine->probeExitIp()).value_or(QString()), probed);
    QCOMPARE(testing::runToEnd(engine->probeTunnelAlive()), alive);
}

void EngineProbesTest::exitWithoutProxyPortAsksNothing() {
    // No core runs in this test. The echo would give a direct caller exactly the expected address,
    // so a probe that went round the missing proxy would be noticed.
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kExpectedExit));
    // A system-wide proxy would otherwise carry the request elsewhere; there is none to reach.
    auto engine = _machine->engine();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(testing::runToEnd(engine->probeExitIp()), std::optional<QString>());
    // The quick return shows that the probe gave up at the closed port and did not sit out a time
    // limit.
    QVERIFY2(clock.elapsed() < 400, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!testing::runToEnd(engine->probeTunnelAlive()));
}

void EngineProbesTest::exitProbeTimesOut() {
    QVERIFY(rig::setEcho(rig::kProxyCaller, rig::kExpectedExit));
    QVERIFY(startProxyCore());
    EngineTimings timings = rig::shortTimings();
    timings.exitProbeLimit = 500ms;
    auto engine = _machine->engine(timings);
    // Longer than the limit of 500 ms, and set after the core is up, so it touches nothing but the
    // probe.
    QVERIFY(rig::setEchoDelay(3000));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(testing::runToEnd(engine->probeExitIp()), std::optional<QString>());
    // The lower bound rules out an immediate refusal, the upper one a probe that waited the full
    // 3000 ms for the echo.
    QVERIFY2(clock.elapsed() >= 500 && clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
}

void EngineProbesTest::systemExitIgnoresEveryProxy() {
    QVERIFY(rig::setEcho(rig::kProxyCaller, QStringLiteral("198.51.100.99")));
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kExpectedExit));
    QVERIFY(startProxyCore());
    // Proxies are set in both places a request could take them from: the emulated Windows settings
    // here and Qt's application proxy below.
    _machine->host().setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
                              QStringLiteral("1"));
    _machine->host().setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                              QStringLiteral("127.0.0.1:10809"));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 10809));
    auto engine = _machine->engine();
    QCOMPARE(testing::runToEnd(engine->probeSystemExitIp()).value_or(QString()), rig::kExpectedExit);
    // The counterpart: the same engine reaches the other address through the proxy, so the proxy
    // worked and the probe above passed it by.
    QCOMPARE(testing::runToEnd(engine->probeExitIp()).value_or(QString()), QStringLiteral("198.51.100.99"));
}

void EngineProbesTest::directTcp() {
    auto engine = _machine->engine();
    // Nothing listens yet, so the first answer has to be no; without it the later yes would prove
    // little.
    QVERIFY(!testing::runToEnd(engine->_probeTcp443Direct()));
    QTcpServer resolver;
    QVERIFY2(resolver.listen(QHostAddress(QStringLiteral("1.1.1.1")), 443),
             "1.1.1.1 is not an address of this namespace: run through scripts/netns-public-run");
    QVERIFY(testing::runToEnd(engine->_probeTcp443Direct()));
    // The connection really arrived at this server, so the yes was not guessed.
    QVERIFY(resolver.hasPendingConnections());
}

void EngineProbesTest::systemDns_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ok");
    QTest::newRow("IPv4 record") << QStringLiteral("dns.lindra.test") << true;
    // The name exists but has no IPv4 address, and that counts as a failure.
    QTest::newRow("IPv6 record only") << QStringLiteral("v6only.lindra.test") << false;
    QTest::newRow("unknown name") << QStringLiteral("missing.lindra.test") << false;
}

void EngineProbesTest::systemDns() {
    QFETCH(QString, host);
    QFETCH(bool, ok);
    EnginePlatform p = _machine->platform();
    // Set before the engine is built, because the engine gets its settings from this structure.
    p.settings.DnsProbeHost = host;
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    QCOMPARE(testing::runToEnd(engine.probeSystemDns()), ok);
}

// A resolver that broke after a passed check fails the next one: no answer is kept between checks.
void EngineProbesTest::systemDnsAsksAgainEveryTime() {
    EnginePlatform p = _machine->platform();
    p.settings.DnsProbeHost = QStringLiteral("dns.lindra.test");
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    QVERIFY(testing::runToEnd(engine.probeSystemDns()));

    // The namespace's hosts file loses the name (a file of its own over it, in this namespace only).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString emptyHosts = dir.filePath(QStringLiteral("hosts"));
    QFile hosts(emptyHosts);
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    // Keeps localhost and leaves out the probed name, so the lookup fails on a hosts file that is
    // otherwise valid.
    hosts.write("127.0.0.1 localhost\n");
    hosts.close();
    const auto mountTool = [](const QStringList& arguments) {
        // execute() waits for the tool and returns a negative value if it could not start, so zero
        // alone counts as success.
        return QProcess::execute(QStringLiteral("/usr/bin/mount"), arguments) == 0;
    };
    QVERIFY2(
        mountTool({QStringLiteral("--bind"), emptyHosts, QStringLiteral("/etc/hosts")}),
        "the hosts file can be replaced only in a namespace of the test's own (scripts/netns-public-run)");
    // Kept in a variable and checked after the unmount: a QVERIFY that failed here would return at
    // once and leave the replaced hosts file to the tests that follow.
    const bool again = testing::runToEnd(engine.probeSystemDns());
    QVERIFY(QProcess::execute(QStringLiteral("/usr/bin/umount"), {QStringLiteral("/etc/hosts")}) == 0);
    QVERIFY(!again);
    // With the old file back the name resolves again, so the failure came from the hosts file, and
    // the failed answer was not kept either.
    QVERIFY(testing::runToEnd(engine.probeSystemDns()));
}

QTEST_GUILESS_MAIN(EngineProbesTest)
#include "tst_engine_probes.moc"
