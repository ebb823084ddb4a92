// The stand-in proxy core, driven as the engine drives it: a real child process, real loopback ports.

#include "support/fake_xray/fake_xray_control.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using MaybeControl = std::optional<testing::FakeXrayControl>;
// Lets the optional travel through QTest's data tables, which store each column by its meta type.
// An empty value stands for a row in which no control file is written.
Q_DECLARE_METATYPE(MaybeControl)

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Both ports are fixed, so a process left over from an earlier row, or another program on 10808 or
// 10809, makes these tests fail. That is why cleanup() waits for each child to end.
constexpr quint16 kSocksPort = 10808;
constexpr quint16 kHttpPort = 10809;
constexpr int kStartLimitMs = 5000;
const QString kStartLine = QStringLiteral("[Info] stand-in core started");

// Probes with a new socket each time and blocks for at most 250 ms, without needing a running
// event loop. NoProxy keeps a configured application proxy from answering in place of the port.
bool portOpen(quint16 port) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool open = socket.waitForConnected(250);
    socket.abort();
    return open;
}

bool bothPortsOpen() {
    return portOpen(kSocksPort) && portOpen(kHttpPort);
}
// Not the opposite of bothPortsOpen(): with 10808 open and 10809 closed, both functions give
// false. A test that expects a full stop has to ask this one.
bool bothPortsClosed() {
    return !portOpen(kSocksPort) && !portOpen(kHttpPort);
}

// A config shaped like the engine's: log paths joined with `separator`, socks then http inbounds,
// and in a tunnel run a portless tun inbound first.
QString writeConfig(const QString& directory, const QString& separator, bool tun,
                    const Json& httpSettings = {}) {
    Json inbounds = Json::array();
    if (tun)
        inbounds.push_back({{"tag", "tun-in"}, {"protocol", "tun"}, {"settings", {{"mtu", 1500}}}});
    inbounds.push_back(
        {{"tag", "socks"}, {"port", kSocksPort}, {"listen", "127.0.0.1"}, {"protocol", "socks"}});
    Json http{{"tag", "http"}, {"port", kHttpPort}, {"listen", "127.0.0.1"}, {"protocol", "http"}};
    // An omitted argument arrives as a null value, and the http inbound then has no "settings" key
    // at all.
    if (!httpSettings.is_null())
        http["settings"] = httpSettings;
    inbounds.push_back(http);
    // The separator is appended as given, even where it is not the platform's own. With a
    // backslash the error log path ends in "\error.log", while the test still expects to find
    // error.log inside the directory.
    const std::string base = QDir::toNativeSeparators(directory).toStdString() + separator.toStdString();
    const Json config = {
        {"log", {{"loglevel", "warning"}, {"access", base + "access.log"}, {"error", base + "error.log"}}},
        {"inbounds", inbounds},
    };
    QString path = QDir(directory).filePath(QStringLiteral("config.json"));
    // The file is closed, and so flushed, when this function returns, which is before a caller can
    // start the program on it. An empty path tells the caller that the file could not be opened.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray::fromStdString(config.dump(2)));
    return path;
}

// A missing file reads as empty, so a test can start polling a log before the child has created
// it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ends each line with a newline, the last one included: "a" and "b" give "a\nb\n", and an empty
// list gives no bytes at all.
QByteArray logText(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + '\n';
    return text;
}

} // namespace

// Each `_data` slot supplies the rows for the test slot of the same name. The children are real
// processes on shared ports, so the rows depend on cleanup() running between them.
class TestFakeXray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void version_data();
    void version();
    void runListensAndLogs_data();
    void runListensAndLogs();
    void exitsAtOnce_data();
    void exitsAtOnce();
    void opensPortsLate();
    void failsOnBusyPort();
    void stopsWhenKilled_data();
    void stopsWhenKilled();
    void httpInboundForwardsToLoopback_data();
    void httpInboundForwardsToLoopback();
    void httpInboundWithAnAccountAsksForIt_data();
    void httpInboundWithAnAccountAsksForIt();

private:
    QProcess* track(QProcess* process);
    // Starts `run -c <config>` as the engine does: in the config's directory, standard streams null.
    QProcess* startRun(const QString& program, const QString& configPath);

    // The processes are also children of the test object, which outlives the single tests, so this
    // list is what ends them in time. A QPointer turns null if its process is deleted elsewhere.
    QList<QPointer<QProcess>> _started;
};

QProcess* TestFakeXray::track(QProcess* process) {
    _started.append(process);
    return process;
}

// Returns without waiting for the child to start. Callers poll the ports or the log, or wait for
// the exit; with the standard streams discarded, those and the exit code are all they can judge
// by.
QProcess* TestFakeXray::startRun(const QString& program, const QString& configPath) {
    auto* process = track(new QProcess(this));
    process->setProgram(program);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
    process->setWorkingDirectory(QFileInfo(configPath).absolutePath());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    return process;
}

// QTest calls this after each row, also when a check has failed and left the test early. A test
// can therefore return at any point without stopping its child itself.
void TestFakeXray::cleanup() {
    for (const QPointer<QProcess>& process : std::as_const(_started)) {
        if (!process)
            continue;
        // Waiting after the kill gives the system time to end the child and release its ports
        // before the next row tries to open them.
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(kStartLimitMs);
        }
        delete process;
    }
    _started.clear();
}

void TestFakeXray::version_data() {
    QTest::addColumn<MaybeControl>("control");
    QTest::addColumn<QByteArray>("expectedOutput");
    QTest::addColumn<int>("expectedExitCode");

    // Each control sets one field, so the rows also show that the other keeps its default: exit
    // code 3 still comes with the full 26.7.28 line.
    testing::FakeXrayControl versioned;
    versioned.version = QStringLiteral("1.8.4");
    testing::FakeXrayControl failing;
    failing.versionExitCode = 3;

    QTest::newRow("no control file") << MaybeControl()
                                     << QByteArray("Xray 26.7.28 (stand-in) Custom (go1.22 linux/amd64)\n")
                                     << 0;
    QTest::newRow("configured version")
        << MaybeControl(versioned) << QByteArray("Xray 1.8.4 (stand-in) Custom (go1.22 linux/amd64)\n") << 0;
    QTest::newRow("configured exit code")
        << MaybeControl(failing) << QByteArray("Xray 26.7.28 (stand-in) Custom (go1.22 linux/amd64)\n") << 3;
}

// Run as the engine runs it: copied into place as xray.exe, its control file beside it.
void TestFakeXray::version() {
    QFETCH(MaybeControl, control);
    QFETCH(QByteArray, expectedOutput);
    QFETCH(int, expectedExitCode);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString installed = testing::installFakeXray(directory.path());
    QCOMPARE(installed, directory.filePath(QStringLiteral("xray.exe")));
    if (control)
        QVERIFY(testing::writeFakeXrayControl(directory.path(), *control));

    auto* process = track(new QProcess(this));
    process->start(installed, {QStringLiteral("version")});
    QVERIFY(process->waitForFinished(kStartLimitMs));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->readAllStandardOutput(), expectedOutput);
    QCOMPARE(process->exitCode(), expectedExitCode);
}

void TestFakeXray::runListensAndLogs_data() {
    QTest::addColumn<bool>("tun");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<MaybeControl>("configDirControl");
    QTest::addColumn<MaybeControl>("programDirControl");
    QTest::addColumn<QStringList>("expectedLog");

    testing::FakeXrayControl warning;
    warning.errorLog = QStringList{QStringLiteral("[Warning] first"), QStringLiteral("[Warning] second")};
    // This control goes beside the program and contradicts the one beside the config. If it were
    // obeyed, the child would end with code 9 and open no port, so the wait for open ports would
    // time out.
    testing::FakeXrayControl exiting;
    exiting.exitCode = 9;

    QTest::newRow("proxy run") << false << QStringLiteral("/") << MaybeControl() << MaybeControl()
                               << QStringList{kStartLine};
    QTest::newRow("tun run, backslash log path, config directory's control wins")
        << true << QStringLiteral("\\") << MaybeControl(warning) << MaybeControl(exiting)
        << (QStringList{kStartLine} + warning.errorLog);
}

void TestFakeXray::runListensAndLogs() {
    QFETCH(bool, tun);
    QFETCH(QString, separator);
    QFETCH(MaybeControl, configDirControl);
    QFETCH(MaybeControl, programDirControl);
    QFETCH(QStringList, expectedLog);

    QTemporaryDir programDir;
    QTemporaryDir configDir;
    QVERIFY(programDir.isValid() && configDir.isValid());
    const QString program = testing::installFakeXray(programDir.path());
    QVERIFY(!program.isEmpty());
    if (programDirControl)
        QVERIFY(testing::writeFakeXrayControl(programDir.path(), *programDirControl));
    if (configDirControl)
        QVERIFY(testing::writeFakeXrayControl(configDir.path(), *configDirControl));
    const QString configPath = writeConfig(configDir.path(), separator, tun);
    QVERIFY(!configPath.isEmpty());

    QProcess* process = startRun(program, configPath);
    // The log is compared once, without polling, so this wait also orders the test: the lines have
    // to be in the log by the time both ports accept connections.
    QTRY_VERIFY_WITH_TIMEOUT(bothPortsOpen(), kStartLimitMs);
    QCOMPARE(readFile(configDir.filePath(QStringLiteral("error.log"))), logText(expectedLog));

    // A socks connection is held open, whatever the client sends.
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, kSocksPort);
    QVERIFY(client.waitForConnected(kStartLimitMs));
    client.write("\x05\x01\x00");
    QVERIFY(client.waitForBytesWritten(kStartLimitMs));
    // False is the passing result here, so a good run spends the full 300 ms. The state check
    // after it confirms that the connection is still up and that the wait did not end through some
    // other error.
    QVERIFY(!client.waitForDisconnected(300));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(process->state(), QProcess::Running);
}

void TestFakeXray::exitsAtOnce_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("errorLog");

    QTest::newRow("with error lines")
        << 23 << QStringList{QStringLiteral("Failed to start: first"), QStringLiteral("main: second")};
    QTest::newRow("silent") << 1 << QStringList();
}

void TestFakeXray::exitsAtOnce() {
    QFETCH(int, exitCode);
    QFETCH(QStringList, errorLog);

    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());
    const QString logPath = configDir.filePath(QStringLiteral("error.log"));
    // Text from before the run shows that the child appends and does not truncate. In the silent
    // row the log must stay exactly "earlier run\n", which also rules out a start line.
    const QByteArray earlier = "earlier run\n";
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(earlier);
    // Closing flushes the text, so it is on disk before the child adds to the file.
    log.close();
    testing::FakeXrayControl control;
    control.exitCode = exitCode;
    control.errorLog = errorLog;
    QVERIFY(testing::writeFakeXrayControl(configDir.path(), control));

    QProcess* process =
        startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false));
    QVERIFY(process->waitForFinished(kStartLimitMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), exitCode);
    QCOMPARE(readFile(logPath), earlier + logText(errorLog));
    QVERIFY(bothPortsClosed());
}

void TestFakeXray::opensPortsLate() {
    constexpr auto delay = 1000ms;
    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());
    testing::FakeXrayControl control;
    control.portDelay = delay;
    QVERIFY(testing::writeFakeXrayControl(configDir.path(), control));
    const QString logPath = configDir.filePath(QStringLiteral("error.log"));

    QElapsedTimer elapsed;
    // Started before the child, so the measured time covers its start-up as well as the delay.
    // That makes the lower bound of 1000 ms at the end of the test valid.
    elapsed.start();
    QProcess* process =
        startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false));
    // The start line proves that the child is up and that the delay has not held back its log.
    // Without this wait, closed ports could just mean that the process has not started yet.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(logPath), logText({kStartLine}), kStartLimitMs);
    QVERIFY(bothPortsClosed());
    // The two probes take time themselves. If the start line shows at 200 ms and each probe uses
    // its 250 ms, 700 ms have passed and the result counts; past 1000 ms it would say nothing
    // about the delay.
    QVERIFY2(elapsed.elapsed() < delay.count(), "the closed ports were seen only after the delay");

    QTRY_VERIFY_WITH_TIMEOUT(bothPortsOpen(), kStartLimitMs);
    QVERIFY(elapsed.elapsed() >= delay.count());
    QCOMPARE(process->state(), QProcess::Running);
}

void TestFakeXray::failsOnBusyPort() {
    QTcpServer occupant;
    occupant.setProxy(QNetworkProxy::NoProxy);
    // Occupies the second inbound of the config, so the child meets the conflict after the socks
    // inbound that precedes it.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, kHttpPort));
    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());

    QProcess* process =
        startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false));
    QVERIFY(process->waitForFinished(kStartLimitMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 1);
    const QList<QByteArray> lines = readFile(configDir.filePath(QStringLiteral("error.log"))).split('\n');
    // Two lines that each end in a newline split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], kStartLine.toUtf8());
    // Only the prefix is fixed; what follows the colon is left open.
    QVERIFY2(lines[1].startsWith("[Error] failed to listen on 127.0.0.1:10809: "), lines[1].constData());
    // The occupant still holds 10809, so bothPortsClosed() would fail here even though the child
    // has gone.
    QVERIFY(!portOpen(kSocksPort));
}

void TestFakeXray::stopsWhenKilled_data() {
    QTest::addColumn<bool>("forced");
    QTest::newRow("kill") << true;
    QTest::newRow("terminate") << false;
}

// A connected client is kept during the stop, to show that an open connection does not keep the
// child alive. The exit status is not checked, since it can differ between the two ways of
// stopping.
void TestFakeXray::stopsWhenKilled() {
    QFETCH(bool, forced);
    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());

    QProcess* process =
        startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false));
    QTRY_VERIFY_WITH_TIMEOUT(bothPortsOpen(), kStartLimitMs);
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, kSocksPort);
    QVERIFY(client.waitForConnected(kStartLimitMs));

    if (forced)
        process->kill();
    else
        process->terminate();
    QVERIFY(process->waitForFinished(kStartLimitMs));
    QVERIFY(bothPortsClosed());
    // The socket notices the closed connection only when its events are processed, which the
    // polling macro does between its attempts.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, kStartLimitMs);
}

void TestFakeXray::httpInboundForwardsToLoopback_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("upstreamReceives");
    // "%1" stands for the upstream port, known only once the test listens. "hello" follows the
    // header block in the same write, so the row also checks that bytes sent early are passed into
    // the tunnel and not dropped.
    QTest::newRow("CONNECT tunnel")
        << QByteArray("CONNECT echo.example:%1 HTTP/1.1\r\nHost: echo.example:%1\r\n\r\nhello")
        << QByteArray("HTTP/1.1 200 Connection established\r\n\r\n") << QByteArray("hello");
    // The upstream must see the path alone in the request line and no Proxy-Connection header,
    // while Host stays as sent. The answer is empty because the proxy adds nothing of its own to a
    // plain request.
    QTest::newRow("absolute-URI request")
        << QByteArray("GET http://echo.example:%1/ip?x=1 HTTP/1.1\r\nHost: echo.example:%1\r\n"
                      "Proxy-Connection: keep-alive\r\n\r\n")
        << QByteArray() << QByteArray("GET /ip?x=1 HTTP/1.1\r\nHost: echo.example:%1\r\n\r\n");
}

void TestFakeXray::httpInboundForwardsToLoopback() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, upstreamReceives);
    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());
    startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false));
    QTRY_VERIFY_WITH_TIMEOUT(bothPortsOpen(), kStartLimitMs);

    // Whatever host the request names, the stand-in reaches that port on loopback.
    QTcpServer upstream;
    // No port is given, so the system picks a free one.
    QVERIFY(upstream.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(upstream.serverPort());
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, kHttpPort);
    QVERIFY(client.waitForConnected(kStartLimitMs));
    // `replace` changes every occurrence: with port 50123, both "echo.example:%1" texts in the
    // request become "echo.example:50123".
    client.write(QByteArray(request).replace("%1", port));
    QVERIFY(client.waitForBytesWritten(kStartLimitMs));
    QTRY_VERIFY_WITH_TIMEOUT(upstream.hasPendingConnections(), kStartLimitMs);
    QTcpSocket* server = upstream.nextPendingConnection();
    QCOMPARE(server->peerAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    const QByteArray expected = QByteArray(upstreamReceives).replace("%1", port);
    QByteArray received;
    // Data can arrive in pieces, so each attempt adds to what is already there. Waiting for "at
    // least" the expected size lets surplus bytes end the wait too, and the comparison then
    // reports them.
    QTRY_VERIFY_WITH_TIMEOUT((received += server->readAll()).size() >= expected.size(), kStartLimitMs);
    QCOMPARE(received, expected);
    QByteArray answered;
    if (!answer.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT((answered += client.readAll()).size() >= answer.size(), kStartLimitMs);
        QCOMPARE(answered, answer);
    }
    server->write("back");
    // `answered` still holds the proxy's own answer, so the final comparison covers everything the
    // client received. For the plain request that is just "back".
    QTRY_VERIFY_WITH_TIMEOUT((answered += client.readAll()).endsWith("back"), kStartLimitMs);
    QCOMPARE(answered, answer + "back");
}

void TestFakeXray::httpInboundWithAnAccountAsksForIt_data() {
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray refused = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                               "realm=\"proxy\"\r\n\r\n";
    QTest::newRow("none") << QByteArray() << refused;
    QTest::newRow("another password") << "Proxy-Authorization: Basic " + QByteArray("u:x").toBase64() + "\r\n"
                                      << refused;
    // A lower-case header name, two spaces before "Basic" and a space in the password must all be
    // accepted, so the match cannot depend on one exact spelling of the line.
    QTest::newRow("the account's") << "proxy-authorization:  Basic " + QByteArray("u:p w").toBase64() + "\r\n"
                                   << QByteArray("HTTP/1.1 200 Connection established\r\n\r\n");
}

void TestFakeXray::httpInboundWithAnAccountAsksForIt() {
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, answer);
    QTemporaryDir configDir;
    QVERIFY(configDir.isValid());
    // Json::array states that "accounts" is a list, even with one entry, and does not leave the
    // library to infer it from the braces.
    const Json settings{{"accounts", Json::array({Json{{"user", "u"}, {"pass", "p w"}}})}};
    startRun(testing::fakeXrayProgram(), writeConfig(configDir.path(), QStringLiteral("/"), false, settings));
    QTRY_VERIFY_WITH_TIMEOUT(bothPortsOpen(), kStartLimitMs);
    // The accepted row needs a listener here for its tunnel to reach.
    QTcpServer upstream;
    QVERIFY(upstream.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(upstream.serverPort());
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress::LocalHost, kHttpPort);
    QVERIFY(client.waitForConnected(kStartLimitMs));
    // `authorization` is either empty or a whole line with its own line end, so the last "\r\n"
    // closes the header block in each row.
    client.write("CONNECT echo.example:" + port + " HTTP/1.1\r\n" + authorization + "\r\n");
    QByteArray answered;
    QTRY_VERIFY_WITH_TIMEOUT((answered += client.readAll()).size() >= answer.size(), kStartLimitMs);
    QCOMPARE(answered, answer);
}

// Runs the tests under a QCoreApplication, so they need no display but still have the event
// processing that the sockets and processes rely on.
QTEST_GUILESS_MAIN(TestFakeXray)
#include "tst_fake_xray.moc"
