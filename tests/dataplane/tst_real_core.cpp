#include "api/pinned_http.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

const ProxyCredentials kCredentials = ProxyCredentials::random();

// The names of the private network (tests/dataplane/real_core/hosts is this namespace's hosts file).
const QString kServerIp = QStringLiteral("127.0.0.1");
const QString kWildcardSuffix = QStringLiteral("wild.test");
const QString kServerName = QStringLiteral("127.0.0.1.wild.test");
const QString kEchoName = QStringLiteral("echo.lindra.test");
const QString kEchoIp = QStringLiteral("127.0.0.3");
// The VLESS server's traffic leaves from this address, so only what went through it is seen so.
const QString kExitIp = QStringLiteral("127.0.0.5");
const QString kUuid = QStringLiteral("5f3a9c1e-0b2d-4e6f-8a7b-9c0d1e2f3a4b");

// A certificate for both names of the private network (server and echo), self-signed.
bool makeTestCertificate(const QString& certificate, const QString& key) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + kServerName,
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:%1,DNS:%2").arg(kServerName, kEchoName),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    return openssl.waitForFinished(60'000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

bool waitForPort(const QString& address, quint16 port, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit.count()) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(address, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The proxy-phase configuration that the engine writes, run by a real VLESS core:
// Debian's v2ray as the client, against a second v2ray as the VLESS ws+TLS server of the fixed
// outbound, on loopback only, inside a private network namespace with its own hosts file
// (scripts/netns-public-run). The engine's exit probe through the client's HTTP inbound
// 127.0.0.1:10809 reaches the local backend's IP echo by its name and is answered with the
// server's exit address, which nothing else uses.
class RealCoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void proxyRunCarriesTrafficThroughTheServer();

private:
    QProcess* startCore(const QString& name, const QString& config, const QProcessEnvironment& environment);

    QString _v2ray;
    QTemporaryDir _work;
    QString _certificate;
    QString _key;
    std::unique_ptr<MockBackendProcess> _echo;
    QList<QProcess*> _cores;
};

QProcess* RealCoreTest::startCore(const QString& name, const QString& config,
                                  const QProcessEnvironment& environment) {
    auto* core = new QProcess(this);
    core->setProcessEnvironment(environment);
    core->setProcessChannelMode(QProcess::MergedChannels);
    core->setStandardOutputFile(_work.filePath(name + QStringLiteral(".out")));
    core->setWorkingDirectory(QFileInfo(config).absolutePath());
    core->start(_v2ray, {QStringLiteral("-config"), config});
    _cores << core;
    return core;
}

void RealCoreTest::initTestCase() {
    _v2ray = QStandardPaths::findExecutable(QStringLiteral("v2ray"));
    if (_v2ray.isEmpty())
        QFAIL("v2ray is not installed: the real-core test needs Debian's package v2ray (scripts/setup "
              "installs it)");

    // v2ray must never reach beyond this machine's loopback: only a private namespace is accepted.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            QFAIL(qPrintable(
                QStringLiteral("not in a private network namespace (interface %1 is there): run the test "
                               "through scripts/netns-public-run tests/dataplane/real_core/hosts")
                    .arg(interface.name())));
    }
    const QList<QHostAddress> serverAddresses = QHostInfo::fromName(kServerName).addresses();
    const QList<QHostAddress> echoAddresses = QHostInfo::fromName(kEchoName).addresses();
    if (!serverAddresses.contains(QHostAddress(kServerIp)) || !echoAddresses.contains(QHostAddress(kEchoIp)))
        QFAIL("the namespace's hosts file does not name the server and the echo "
              "(tests/dataplane/real_core/hosts)");

    QVERIFY(_work.isValid());
    _certificate = _work.filePath(QStringLiteral("cert.pem"));
    _key = _work.filePath(QStringLiteral("key.pem"));
    QVERIFY(makeTestCertificate(_certificate, _key));
    // The test certificate is a root of this process, as a public echo's certificate chains to a
    // system root: the probes' clients verify the echo the standard way.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(_certificate));
    QSslConfiguration::setDefaultConfiguration(tls);
    QVERIFY(testing::useSettingsOverride(
        _work.path(),
        QJsonObject{{QStringLiteral("VpnServerIp"), kServerIp},
                    {QStringLiteral("WildcardDnsSuffix"), kWildcardSuffix},
                    {QStringLiteral("ExpectedExitIp"), kExitIp},
                    {QStringLiteral("IpEchoService"), QStringLiteral("https://") + kEchoName}}));
    installAppSecurity();
    QCOMPARE(appSettings().ApiHost(), kServerName);

    // The IP echo: the local backend on the echo's own address and the HTTPS port.
    _echo = std::make_unique<MockBackendProcess>(
        QStringList{QStringLiteral("--listen"), kEchoIp, QStringLiteral("--port"), QStringLiteral("443"),
                    QStringLiteral("--cert"), _certificate, QStringLiteral("--key"), _key,
                    QStringLiteral("--host"), kEchoName});
    QVERIFY2(_echo->ready(), qPrintable(_echo->problem()));

    // The VLESS server of the engine's fixed outbound: ws+TLS on {VpnServerIp}:9443, path
    // "/vpn-lindra-connect", leaving from the exit address.
    using Json = nlohmann::ordered_json;
    const std::string certificate = _certificate.toStdString();
    const std::string key = _key.toStdString();
    const Json serverConfig = {
        {"log",
         {{"loglevel", "info"},
          {"access", _work.filePath(QStringLiteral("server_access.log")).toStdString()},
          {"error", _work.filePath(QStringLiteral("server_error.log")).toStdString()}}},
        {"inbounds",
         Json::array(
             {{{"listen", kServerIp.toStdString()},
               {"port", 9443},
               {"protocol", "vless"},
               {"settings",
                {{"clients", Json::array({{{"id", kUuid.toStdString()}}})}, {"decryption", "none"}}},
               {"streamSettings",
                {{"network", "ws"},
                 {"security", "tls"},
                 {"tlsSettings",
                  {{"certificates", Json::array({{{"certificateFile", certificate}, {"keyFile", key}}})}}},
                 {"wsSettings", {{"path", "/vpn-lindra-connect"}}}}}}})},
        {"outbounds", Json::array({{{"protocol", "freedom"},
                                    {"sendThrough", kExitIp.toStdString()},
                                    {"settings", Json::object()}}})}};
    const QString serverPath = _work.filePath(QStringLiteral("server.json"));
    QFile serverFile(serverPath);
    QVERIFY(serverFile.open(QIODevice::WriteOnly));
    serverFile.write(QByteArray::fromStdString(serverConfig.dump(2)));
    serverFile.close();
    QProcess* server =
        startCore(QStringLiteral("server"), serverPath, QProcessEnvironment::systemEnvironment());
    QVERIFY2(server->waitForStarted(10'000), qPrintable(server->errorString()));
    QVERIFY2(waitForPort(kServerIp, 9443, 15s),
             qPrintable(readFile(_work.filePath(QStringLiteral("server.out")))));
}

void RealCoreTest::cleanupTestCase() {
    for (QProcess* core : std::as_const(_cores)) {
        core->kill();
        core->waitForFinished(5000);
    }
}

void RealCoreTest::proxyRunCarriesTrafficThroughTheServer() {
    // The engine writes the proxy run's configuration into its working directory, from a link
    // whose remark holds blanks and an emoji.
    EnginePlatform platform;
    platform.appSupportDirectory = [dir = _work.filePath(QStringLiteral("app"))] { return dir; };
    platform.tempDirectory = [dir = _work.path()] { return dir; };
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, platform);
    // As in a connect, the working directory is known before the configuration is built (its log
    // paths are absolute then).
    const QString workingDirectory = testing::runToEnd(engine._dir());
    const QString link =
        QStringLiteral("vless://") + kUuid + QLatin1Char('@') + kServerName +
        QStringLiteral(":9443?type=ws&security=tls&path=%2Fvpn-lindra-connect&fp=chrome#🇩🇪 DE | VPN Lindra");
    const Json config = engine._configFromVless(link, false, std::nullopt, kCredentials);
    const QString configPath = testing::runToEnd(engine._writeXrayConfig(config, false, std::nullopt));

    // v2ray takes the file as it is (no field of it is rejected).
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.setWorkingDirectory(workingDirectory);
    check.start(_v2ray, {QStringLiteral("-test"), QStringLiteral("-config"), configPath});
    QVERIFY(check.waitForFinished(30'000));
    const QString checkOutput = QString::fromUtf8(check.readAll());
    QVERIFY2(check.exitCode() == 0 && checkOutput.contains(QStringLiteral("Configuration OK")),
             qPrintable(checkOutput));

    // The client core trusts the test certificate through SSL_CERT_FILE, as the only root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSL_CERT_FILE"), _certificate);
    environment.remove(QStringLiteral("SSL_CERT_DIR"));
    QProcess* client = startCore(QStringLiteral("client"), configPath, environment);
    QVERIFY2(client->waitForStarted(10'000), qPrintable(client->errorString()));
    QVERIFY2(testing::runToEnd(engine._waitPort(80)),
             qPrintable(readFile(_work.filePath(QStringLiteral("client.out")))));

    // The engine's own probes: the exit address through the client's HTTP inbound is the
    // server's, and the same echo asked without any proxy sees another address.
    const std::optional<QString> exit = testing::runToEnd(engine.probeExitIp());
    QVERIFY2(exit == kExitIp,
             qPrintable(QStringLiteral("exit %1\nclient error.log:\n%2\nserver error.log:\n%3")
                            .arg(exit.value_or(QStringLiteral("none")),
                                 readFile(QDir(workingDirectory).filePath(QStringLiteral("error.log"))),
                                 readFile(_work.filePath(QStringLiteral("server_error.log"))))));
    QVERIFY(testing::runToEnd(engine.probeTunnelAlive()));
    const std::optional<QString> direct = testing::runToEnd(engine.probeSystemExitIp());
    QVERIFY(direct.has_value());
    QVERIFY(*direct != kExitIp);

    // The client core wrote its error log where the engine's configuration puts it, and no log of
    // the sites visited anywhere.
    QVERIFY(QFile::exists(QDir(workingDirectory).filePath(QStringLiteral("error.log"))));
    QCOMPARE(QDir(workingDirectory).entryList({QStringLiteral("access*")}, QDir::Files), QStringList());

    // The local inbounds serve only who knows this run's credentials.
    QNetworkAccessManager stranger;
    stranger.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), WindowsVpnEngine::kHttpPort));
    QNetworkReply* refused =
        stranger.get(QNetworkRequest(QUrl(QStringLiteral("https://") + kEchoName + QLatin1Char('/'))));
    QSignalSpy refusedDone(refused, &QNetworkReply::finished);
    QVERIFY(refusedDone.wait(10'000));
    QCOMPARE(refused->error(), QNetworkReply::ProxyAuthenticationRequiredError);
    delete refused;

    // The server saw the echo requests arrive through the tunnel, by the echo's name: the name was
    // resolved behind the hop, through this namespace's hosts file.
    QVERIFY2(readFile(_work.filePath(QStringLiteral("server_access.log")))
                 .contains(QStringLiteral("tcp:") + kEchoName + QStringLiteral(":443")),
             qPrintable(readFile(_work.filePath(QStringLiteral("server_access.log")))));
}

QTEST_GUILESS_MAIN(RealCoreTest)
#include "tst_real_core.moc"
