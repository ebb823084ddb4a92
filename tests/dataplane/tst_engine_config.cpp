#include "dataplane/windows/windows_vpn_engine.h"
#include "engine_test_access.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUuid = QStringLiteral("5f3a9c1e-0b2d-4e6f-8a7b-9c0d1e2f3a4b");
const QString kLink =
    QStringLiteral("vless://%1@198.51.100.7.wild.test:9443?type=ws&security=tls").arg(kUuid);

const ProxyCredentials kCredentials{QStringLiteral("vl-0123456789ab"), QStringLiteral("secret of this run")};

Settings testSettings() {
    Settings settings = Settings::builtIn();
    settings.VpnServerIp = QStringLiteral("198.51.100.7");
    settings.ExpectedExitIp = QStringLiteral("203.0.113.20");
    settings.WildcardDnsSuffix = QStringLiteral("wild.test");
    return settings;
}

QByteArray golden(const QString& name, const QString& dir) {
    QFile file(testing::sourceRoot() + QStringLiteral("/tests/dataplane/golden/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll().trimmed();
    return text.replace("@DIR@", dir.toUtf8());
}

} // namespace

// The proxy-core configuration built from a VLESS link, written as config.json.
class EngineConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void goldenConfigs_data();
    void goldenConfigs();
    void goldenConfigFromALinkWithARemark();
    void tunRunWithEmptyUplink();
    void fingerprint_data();
    void fingerprint();
    void linkPartsOtherThanUserAndFingerprintAreIgnored();
    void equalServerAndExitAddresses();
    void missingUuidFails_data();
    void missingUuidFails();
    void tolerantLinks_data();
    void tolerantLinks();
    void logPathsBeforeTheDirectoryIsKnown();
    void backslashesInLogPathsAreEscaped();
    void summaryLine_data();
    void summaryLine();
    void writesConfigWholeAndSummary();

private:
    std::unique_ptr<WindowsVpnEngine> makeEngine(Settings settings = testSettings());

    CommandRunner* _runner = nullptr;
    std::unique_ptr<QTemporaryDir> _home;
};

std::unique_ptr<WindowsVpnEngine> EngineConfigTest::makeEngine(Settings settings) {
    EnginePlatform platform;
    platform.runner = _runner;
    platform.appSupportDirectory = [this] { return _home->path(); };
    platform.settings = std::move(settings);
    return std::make_unique<WindowsVpnEngine>([](const AppVpnStatus&) {}, platform);
}

void EngineConfigTest::init() {
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
}

void EngineConfigTest::goldenConfigs_data() {
    QTest::addColumn<bool>("tun");
    QTest::addColumn<QString>("uplink");
    QTest::addColumn<QString>("file");
    QTest::newRow("proxy run") << false << QString() << QStringLiteral("config_proxy.json");
    QTest::newRow("proxy run ignores an uplink")
        << false << QStringLiteral("Ethernet") << QStringLiteral("config_proxy.json");
    QTest::newRow("tun run on Ethernet")
        << true << QStringLiteral("Ethernet") << QStringLiteral("config_tun_ethernet.json");
}

void EngineConfigTest::goldenConfigs() {
    QFETCH(bool, tun);
    QFETCH(QString, uplink);
    QFETCH(QString, file);
    auto engine = makeEngine();
    const QString dir = testing::runToEnd(engine->_dir());
    const auto alias = uplink.isNull() ? std::nullopt : std::optional<QString>(uplink);
    const QByteArray expected = golden(file, dir);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(json::dumpIndented(engine->_configFromVless(kLink, tun, alias, kCredentials), 2), expected);
}

void EngineConfigTest::tunRunWithEmptyUplink() {
    auto engine = makeEngine();
    const Json config = engine->_configFromVless(kLink, true, QString(), kCredentials);
    QCOMPARE(config["inbounds"].size(), std::size_t(3));
    QCOMPARE(config["inbounds"][0]["tag"], "tun-in");
    QCOMPARE(config["inbounds"][0]["settings"]["autoOutboundsInterface"], "auto");
    QVERIFY(!config["outbounds"][0]["streamSettings"].contains("sockopt"));
}

void EngineConfigTest::fingerprint_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("absent") << QStringLiteral("?security=reality") << QStringLiteral("chrome");
    QTest::newRow("no query") << QString() << QStringLiteral("chrome");
    QTest::newRow("firefox") << QStringLiteral("?type=ws&fp=firefox") << QStringLiteral("firefox");
    QTest::newRow("present and empty") << QStringLiteral("?fp=&sni=x") << QString();
    QTest::newRow("percent-decoded") << QStringLiteral("?fp=%71q%20x+y") << QStringLiteral("qq x y");
    QTest::newRow("remark with a blank")
        << QStringLiteral("?fp=firefox#VPN Lindra") << QStringLiteral("firefox");
    QTest::newRow("remark with an emoji and a bar")
        << QStringLiteral("?type=ws&fp=safari#🇩🇪 DE | Frankfurt") << QStringLiteral("safari");
    QTest::newRow("query with a blank and an emoji")
        << QStringLiteral("?sni=a b&spx=/🚀&fp=edge") << QStringLiteral("edge");
    QTest::newRow("an fp in the remark is no parameter")
        << QStringLiteral("?type=ws#?fp=evil") << QStringLiteral("chrome");
    QTest::newRow("the last fp counts") << QStringLiteral("?fp=ios&fp=android") << QStringLiteral("android");
    QTest::newRow("fp without a value") << QStringLiteral("?fp&x=1") << QString();
    QTest::newRow("broken escape stays") << QStringLiteral("?fp=a%zz%4") << QStringLiteral("a%zz%4");
    QTest::newRow("encoded parameter name") << QStringLiteral("?%66p=qq") << QStringLiteral("qq");
}

void EngineConfigTest::fingerprint() {
    QFETCH(QString, query);
    QFETCH(QString, fingerprint);
    auto engine = makeEngine();
    const Json config = engine->_configFromVless(QStringLiteral("vless://%1@h:443/%2").arg(kUuid, query),
                                                 false, std::nullopt, kCredentials);
    QCOMPARE(
        json::qstr(config["outbounds"][0]["streamSettings"]["tlsSettings"]["fingerprint"].get<std::string>()),
        fingerprint);
}

void EngineConfigTest::linkPartsOtherThanUserAndFingerprintAreIgnored() {
    auto engine = makeEngine();
    const QString link =
        QStringLiteral("vless://%1@evil.example:8443/other?security=none&sni=evil.example&type=tcp"
                       "&path=%2Fx&host=evil.example&flow=xtls-rprx-vision&encryption=aes")
            .arg(kUuid);
    const Json proxy = engine->_configFromVless(link, false, std::nullopt, kCredentials)["outbounds"][0];
    const Json& vnext = proxy["settings"]["vnext"][0];
    QCOMPARE(vnext["address"], "198.51.100.7.wild.test");
    QCOMPARE(vnext["port"], 9443);
    QCOMPARE(vnext["users"][0], (Json{{"id", kUuid.toStdString()}, {"encryption", "none"}}));
    QCOMPARE(proxy["streamSettings"]["network"], "ws");
    QCOMPARE(proxy["streamSettings"]["security"], "tls");
    QCOMPARE(proxy["streamSettings"]["tlsSettings"]["serverName"], "198.51.100.7.wild.test");
    QCOMPARE(proxy["streamSettings"]["wsSettings"]["path"], "/vpn-lindra-connect");
}

void EngineConfigTest::equalServerAndExitAddresses() {
    Settings settings = testSettings();
    settings.ExpectedExitIp = settings.VpnServerIp;
    auto engine = makeEngine(settings);
    const Json rules = engine->_configFromVless(kLink, false, std::nullopt, kCredentials)["routing"]["rules"];
    QCOMPARE(rules[1]["ip"], Json::array({"198.51.100.7"}));

    settings.VpnServerIp = QStringLiteral("9.9.9.9");
    settings.ExpectedExitIp = QStringLiteral("10.0.0.1");
    auto sorted = makeEngine(settings);
    // Ascending text order, not numeric order.
    QCOMPARE(sorted->_configFromVless(kLink, false, std::nullopt, kCredentials)["routing"]["rules"][1]["ip"],
             Json::array({"10.0.0.1", "9.9.9.9"}));
}

void EngineConfigTest::missingUuidFails_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("empty user") << QStringLiteral("vless://@host:443?fp=chrome");
    QTest::newRow("no user at all") << QStringLiteral("vless://host:443");
    QTest::newRow("an @ only in the remark") << QStringLiteral("vless://host:443?fp=x#me@home");
    QTest::newRow("not a link") << QStringLiteral("VPN Lindra 🇩🇪");
}

void EngineConfigTest::missingUuidFails() {
    QFETCH(QString, link);
    auto engine = makeEngine();
    try {
        engine->_configFromVless(link, false, std::nullopt, kCredentials);
        QFAIL("a link without a user id must fail");
    } catch (const AppError& error) {
        QCOMPARE(error.text(), QStringLiteral("Invalid argument(s): Invalid VLESS link (missing UUID)"));
    }
}

void EngineConfigTest::logPathsBeforeTheDirectoryIsKnown() {
    auto engine = makeEngine();
    const Json log = engine->_configFromVless(kLink, false, std::nullopt, kCredentials)["log"];
    // No access log at all: it would record every site the user visits.
    QCOMPARE(log["access"], "none");
    QCOMPARE(json::qstr(log["error"].get<std::string>()),
             QStringLiteral(".") + QDir::separator() + QStringLiteral("error.log"));
}

void EngineConfigTest::backslashesInLogPathsAreEscaped() {
    auto engine = makeEngine();
    EngineTestAccess::setDirCache(*engine, QStringLiteral("C:\\Users\\Анна\\AppData\\vpnlindra_xray"));
    const QByteArray text =
        json::dumpIndented(engine->_configFromVless(kLink, false, std::nullopt, kCredentials), 2);
    QVERIFY(text.contains(
        QStringLiteral("\"error\": \"C:\\\\Users\\\\Анна\\\\AppData\\\\vpnlindra_xray").toUtf8()));
    QCOMPARE(json::parse(text)["log"]["error"].get<std::string>().rfind("C:\\Users\\", 0), std::size_t(0));
}

void EngineConfigTest::summaryLine_data() {
    QTest::addColumn<bool>("tun");
    QTest::addColumn<QString>("uplink");
    QTest::addColumn<QString>("tail");
    QTest::newRow("proxy run") << false << QString() << QStringLiteral("tun=false uplink=null");
    QTest::newRow("tun run") << true << QStringLiteral("Ethernet")
                             << QStringLiteral("tun=true uplink=Ethernet");
}

void EngineConfigTest::summaryLine() {
    QFETCH(bool, tun);
    QFETCH(QString, uplink);
    QFETCH(QString, tail);
    auto engine = makeEngine();
    const auto alias = uplink.isNull() ? std::nullopt : std::optional<QString>(uplink);
    QCOMPARE(
        WindowsVpnEngine::outboundSummary(engine->_configFromVless(kLink, tun, alias, kCredentials), tun,
                                          alias),
        QStringLiteral("XRAY_CFG_OUTBOUND protocol=vless address=198.51.100.7.wild.test port=9443 network=ws "
                       "security=tls flow=null tls_sni=198.51.100.7.wild.test allowInsecure=false "
                       "ws_path=/vpn-lindra-connect uuid_prefix=5f3a9c1e ") +
            tail);
}

void EngineConfigTest::writesConfigWholeAndSummary() {
    auto engine = makeEngine();
    const QString dir = testing::runToEnd(engine->_dir());
    QFile old(dir + QDir::separator() + QStringLiteral("config.json"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(20000, 'x'));
    old.close();

    const Json config = engine->_configFromVless(kLink, true, QStringLiteral("Wi-Fi"), kCredentials);
    testing::StdoutCapture capture;
    const QString path = testing::runToEnd(engine->_writeXrayConfig(config, true, QStringLiteral("Wi-Fi")));
    QVERIFY(capture.text().startsWith(QStringLiteral("XRAY_CFG_OUTBOUND protocol=vless ")));
    QCOMPARE(path, old.fileName());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), json::dumpIndented(config, 2));
}

void EngineConfigTest::goldenConfigFromALinkWithARemark() {
    auto engine = makeEngine();
    const QString dir = testing::runToEnd(engine->_dir());
    const QString link =
        QStringLiteral("vless://%1@198.51.100.7.wild.test:9443?type=ws&security=tls&sni=VPN Lindra&fp=chrome"
                       "#🇩🇪 DE | VPN Lindra")
            .arg(kUuid);
    const QByteArray expected = golden(QStringLiteral("config_proxy.json"), dir);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(json::dumpIndented(engine->_configFromVless(link, false, std::nullopt, kCredentials), 2),
             expected);
}

void EngineConfigTest::tolerantLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("remark with a blank")
        << QStringLiteral("vless://%1@h:443?security=tls#VPN Lindra").arg(kUuid) << kUuid
        << QStringLiteral("chrome");
    QTest::newRow("remark with an emoji") << QStringLiteral("vless://%1@h:443?fp=firefox#🇩🇪 DE").arg(kUuid)
                                          << kUuid << QStringLiteral("firefox");
    QTest::newRow("remark without a query")
        << QStringLiteral("vless://%1@h:443#x|y z").arg(kUuid) << kUuid << QStringLiteral("chrome");
    QTest::newRow("an @ in the remark")
        << QStringLiteral("vless://%1@h:443?fp=ios#a@b").arg(kUuid) << kUuid << QStringLiteral("ios");
    QTest::newRow("a path") << QStringLiteral("vless://%1@h:443/ws path?fp=ios").arg(kUuid) << kUuid
                            << QStringLiteral("ios");
    QTest::newRow("blanks around the link")
        << QStringLiteral("  vless://%1@h:443?fp=ios  ").arg(kUuid) << kUuid << QStringLiteral("ios  ");
    QTest::newRow("user id as written")
        << QStringLiteral("vless://ab%20cd@h") << QStringLiteral("ab%20cd") << QStringLiteral("chrome");
    QTest::newRow("host with a blank")
        << QStringLiteral("vless://%1@my host:9443").arg(kUuid) << kUuid << QStringLiteral("chrome");
}

void EngineConfigTest::tolerantLinks() {
    QFETCH(QString, link);
    QFETCH(QString, uuid);
    QFETCH(QString, fingerprint);
    auto engine = makeEngine();
    const Json proxy = engine->_configFromVless(link, false, std::nullopt, kCredentials)["outbounds"][0];
    QCOMPARE(json::qstr(proxy["settings"]["vnext"][0]["users"][0]["id"].get<std::string>()), uuid);
    QCOMPARE(json::qstr(proxy["streamSettings"]["tlsSettings"]["fingerprint"].get<std::string>()),
             fingerprint);
    QCOMPARE(proxy["settings"]["vnext"][0]["address"], "198.51.100.7.wild.test");
}

QTEST_GUILESS_MAIN(EngineConfigTest)
#include "tst_engine_config.moc"
