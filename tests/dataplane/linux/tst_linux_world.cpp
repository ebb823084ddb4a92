#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString kClientIp = QStringLiteral("10.77.0.2");
const QString kClientIp6 = QStringLiteral("fd77::2");
const QString kExitIp = QStringLiteral("10.88.0.5");
const QString kWrongExitIp = QStringLiteral("10.88.0.6");
const QString kEcho = QStringLiteral("https://echo.lindra.test/");
const QString kEcho6 = QStringLiteral("https://echo6.lindra.test/");
const QString kResolver = QStringLiteral("1.1.1.1");
const quint16 kSocksPort = 10880;
const int kCurlSeconds = 5;

struct Outcome {
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs a program to its end (within a limit) and keeps what it printed.
Outcome run(const QString& program, const QStringList& arguments, int limitMs = 30'000) {
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.errors = QStringLiteral("%1 did not end within %2 ms").arg(program).arg(limitMs);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    outcome.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return outcome;
}

// curl, a plain program that knows no proxy unless told, with the world's resolver and CA.
Outcome curl(const QString& url, bool throughSocks) {
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                          QStringLiteral("--fail"), QStringLiteral("--max-time"),
                          QString::number(kCurlSeconds)};
    if (throughSocks)
        arguments << QStringLiteral("--socks5-hostname") << QStringLiteral("127.0.0.1:%1").arg(kSocksPort);
    else
        arguments << QStringLiteral("--noproxy") << QStringLiteral("*");
    arguments << url;
    return run(QStringLiteral("curl"), arguments);
}

// The world's control script (tests/dataplane/linux/world).
Outcome world(const QStringList& arguments) {
    return run(qEnvironmentVariable("VL_WORLD_CONTROL"), arguments);
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString worldLog(const QString& name) {
    return readFile(QDir(qEnvironmentVariable("VL_WORLD_DIR")).filePath(QStringLiteral("logs/") + name));
}

// A DNS query for the A record of a name, over TCP (a two-byte length, then the message).
QByteArray dnsQuery(const QByteArray& name) {
    QByteArray message = QByteArray::fromHex("4c5701000001000000000000");
    for (const QByteArray& label : name.split('.'))
        message += static_cast<char>(label.size()) + label;
    message += QByteArray::fromHex("0000010001");
    const auto size = static_cast<quint16>(message.size());
    return QByteArray(1, static_cast<char>(size >> 8)) + static_cast<char>(size & 0xff) + message;
}

// Asks the world's resolver, over TCP through the plain SOCKS client (so through the VLESS
// server), for a name's A record; the answer's address, or nothing when no answer came.
std::optional<QString> resolveThroughSocks(const QByteArray& name) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), kSocksPort));
    socket.connectToHost(kResolver, 53);
    if (!socket.waitForConnected(kCurlSeconds * 1000))
        return std::nullopt;
    socket.write(dnsQuery(name));
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kCurlSeconds * 1000 &&
           (answer.size() < 2 ||
            answer.size() < 2 + ((static_cast<uchar>(answer[0]) << 8) | static_cast<uchar>(answer[1])))) {
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        answer += socket.readAll();
    }
    socket.abort();
    // One answer record: its address is the message's last four bytes.
    const int answerCountOffset = 2 + 6;
    if (answer.size() < 2 + 12 + 4 || answer.at(answerCountOffset) != 0 ||
        answer.at(answerCountOffset + 1) != 1)
        return std::nullopt;
    const QByteArray address = answer.right(4);
    return QHostAddress((static_cast<quint32>(static_cast<uchar>(address[0])) << 24) |
                        (static_cast<quint32>(static_cast<uchar>(address[1])) << 16) |
                        (static_cast<quint32>(static_cast<uchar>(address[2])) << 8) |
                        static_cast<quint32>(static_cast<uchar>(address[3])))
        .toString();
}

} // namespace

// The world of scripts/world-run, seen from its client namespace with real traffic: a plain
// program reaches the IP echo over IPv4 and IPv6 with the client's own address; through a plain
// v2ray client (SOCKS) and the world's VLESS server it is seen from the server's exit address, or
// the wrong one when the server is told so, and refused when the server knows another id; names
// resolve through the world's resolver only, and the server can be told to drop DNS.
class LinuxWorldTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void theClientKnowsOnlyTheWorld();
    void namesResolveThroughTheWorldsResolver_data();
    void namesResolveThroughTheWorldsResolver();
    void theEchoSeesWhereTrafficLeaves_data();
    void theEchoSeesWhereTrafficLeaves();
    void theServerCanDropDnsInTheTunnel();
    void theApiAnswersOnTheServersPort();
};

void LinuxWorldTest::initTestCase() {
    for (const char* variable : {"VL_WORLD_DIR", "VL_WORLD_INTERNET_PID", "VL_WORLD_UUID", "VL_WORLD_CONTROL",
                                 "VPNLINDRA_SETTINGS_FILE"}) {
        if (qEnvironmentVariableIsEmpty(variable))
            QFAIL(qPrintable(QStringLiteral("%1 is not set: run the test through scripts/world-run")
                                 .arg(QLatin1String(variable))));
    }
    const Outcome socks = world({QStringLiteral("socks-client"), QString::number(kSocksPort)});
    QVERIFY2(socks.exitCode == 0, qPrintable(socks.errors));
}

void LinuxWorldTest::cleanupTestCase() {
    world({QStringLiteral("socks-client-stop")});
    world({QStringLiteral("server"), QStringLiteral("normal")});
}

void LinuxWorldTest::theClientKnowsOnlyTheWorld() {
    // The only resolver named is the world's, and the hosts file names nothing but localhost.
    const QStringList resolvConf = readFile(QStringLiteral("/etc/resolv.conf")).split(QLatin1Char('\n'));
    QStringList nameservers;
    for (const QString& line : resolvConf) {
        if (line.startsWith(QLatin1String("nameserver")))
            nameservers << line.section(QLatin1Char(' '), 1).trimmed();
    }
    QCOMPARE(nameservers, QStringList{kResolver});
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : readFile(QStringLiteral("/etc/hosts")).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (!fields.isEmpty())
            QCOMPARE(fields.mid(1), QStringList{QStringLiteral("localhost")});
    }

    // The client's addresses are its loopback's and the veth's only.
    QSet<QString> addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && !address.isLinkLocal())
            addresses.insert(address.toString());
    }
    QCOMPARE(addresses, (QSet<QString>{kClientIp, kClientIp6}));
}

void LinuxWorldTest::namesResolveThroughTheWorldsResolver_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("the DNS probe's name")
        << QStringLiteral("dns.lindra.test") << QStringList{QStringLiteral("10.88.0.7")};
    QTest::newRow("the server's wildcard name")
        << QStringLiteral("10.88.0.1.wild.test") << QStringList{QStringLiteral("10.88.0.1")};
    QTest::newRow("the echo") << QStringLiteral("echo.lindra.test")
                              << QStringList{QStringLiteral("10.88.0.3")};
    QTest::newRow("the IPv6 echo (AAAA only)")
        << QStringLiteral("echo6.lindra.test") << QStringList{QStringLiteral("fd88::3")};
    QTest::newRow("a public name is unknown here") << QStringLiteral("example.com") << QStringList{};
}

void LinuxWorldTest::namesResolveThroughTheWorldsResolver() {
    QFETCH(QString, name);
    QFETCH(QStringList, addresses);
    const QHostInfo info = QHostInfo::fromName(name);
    QStringList found;
    for (const QHostAddress& address : info.addresses())
        found << address.toString();
    QCOMPARE(found, addresses);
    // The question reached the world's resolver across the veth, from the client's address.
    QVERIFY2(
        worldLog(QStringLiteral("dnsmasq.log")).contains(QStringLiteral(" %1 from %2").arg(name, kClientIp)),
        qPrintable(worldLog(QStringLiteral("dnsmasq.log"))));
}

void LinuxWorldTest::theEchoSeesWhereTrafficLeaves_data() {
    QTest::addColumn<QString>("serverMode");
    QTest::addColumn<bool>("throughSocks");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("seen");
    QTest::newRow("direct, IPv4") << QStringLiteral("normal") << false << kEcho << kClientIp;
    QTest::newRow("direct, IPv6") << QStringLiteral("normal") << false << kEcho6 << kClientIp6;
    QTest::newRow("SOCKS through the server") << QStringLiteral("normal") << true << kEcho << kExitIp;
    QTest::newRow("SOCKS, server leaving from the wrong exit")
        << QStringLiteral("wrong-exit") << true << kEcho << kWrongExitIp;
    QTest::newRow("SOCKS, server refusing the id")
        << QStringLiteral("wrong-id") << true << kEcho << QString();
    QTest::newRow("SOCKS, server stopped") << QStringLiteral("stop") << true << kEcho << QString();
}

void LinuxWorldTest::theEchoSeesWhereTrafficLeaves() {
    QFETCH(QString, serverMode);
    QFETCH(bool, throughSocks);
    QFETCH(QString, url);
    QFETCH(QString, seen);
    const Outcome change =
        world(serverMode == QLatin1String("stop") ? QStringList{QStringLiteral("server-stop")}
                                                  : QStringList{QStringLiteral("server"), serverMode});
    QVERIFY2(change.exitCode == 0, qPrintable(change.errors));

    const Outcome echo = curl(url, throughSocks);
    if (seen.isEmpty()) {
        QVERIFY2(echo.exitCode != 0 && echo.output.isEmpty(), qPrintable(echo.output));
        if (serverMode == QLatin1String("wrong-id")) {
            QVERIFY2(worldLog(QStringLiteral("server_error.log"))
                         .contains(QStringLiteral("invalid request user id")),
                     qPrintable(worldLog(QStringLiteral("server_error.log"))));
        }
    } else {
        QVERIFY2(echo.exitCode == 0, qPrintable(echo.errors));
        QCOMPARE(echo.output, seen);
    }
}

void LinuxWorldTest::theServerCanDropDnsInTheTunnel() {
    QVERIFY(world({QStringLiteral("server"), QStringLiteral("normal")}).exitCode == 0);
    QCOMPARE(resolveThroughSocks("dns.lindra.test"), std::optional<QString>(QStringLiteral("10.88.0.7")));
    QVERIFY(world({QStringLiteral("server"), QStringLiteral("no-dns")}).exitCode == 0);
    QCOMPARE(resolveThroughSocks("dns.lindra.test"), std::nullopt);
    // Other traffic still goes through.
    const Outcome echo = curl(kEcho, true);
    QCOMPARE(echo.output, kExitIp);
}

void LinuxWorldTest::theApiAnswersOnTheServersPort() {
    // The product reaches the API at its host name on the VPN server's port, beside the VLESS path;
    // the server stopped or not, the API stays.
    QVERIFY(world({QStringLiteral("server-stop")}).exitCode == 0);
    const Outcome info = curl(QStringLiteral("https://10.88.0.1.wild.test:9443/api/public/info"), false);
    QVERIFY2(info.exitCode == 0, qPrintable(info.errors));
    QVERIFY2(info.output.contains(QStringLiteral("\"support_email\"")), qPrintable(info.output));
    QVERIFY(world({QStringLiteral("server"), QStringLiteral("normal")}).exitCode == 0);
}

QTEST_GUILESS_MAIN(LinuxWorldTest)
#include "tst_linux_world.moc"
