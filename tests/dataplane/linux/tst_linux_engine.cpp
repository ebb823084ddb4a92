// The Linux engine in the world of network namespaces (scripts/world-run), with the real core, the
// real helper and nftables: what a connect leaves on the machine, what every failure leaves (nothing),
// how a session an earlier run left behind is adopted or removed, and the tunnel's traffic as the
// table counts it. Plain programs (curl, getent)
// stand for the rest of the machine: what they see is what the user's programs see.

#include "api/pinned_http.h"
#include "common/async.h"
#include "common/errors.h"
#include "dataplane/linux/linux_vpn_engine.h"
#include "platform/process_command_runner.h"
#include "platform/process_core_launcher.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// What the echo reports for direct traffic; seeing it again after a session proves that the tunnel
// no longer carries the machine.
const QString kClientIp = u"10.77.0.2"_s;
// What the echo reports for traffic that left through the VPN server. It is also the address the
// failure messages name as the expected one.
const QString kExitIp = u"10.88.0.5"_s;
const QString kEcho = u"https://echo.lindra.test/"_s;
const QString kEcho6 = u"https://echo6.lindra.test/"_s;
// Compared letter by letter with the engine's error, so a change of wording there has to be made
// here too.
const QString kPrivilegeMessage =
    u"Нужны права администратора для сетевых правил VPN: подтвердите запрос системы или запустите "
    u"приложение от имени администратора."_s;

// An exit code of -1 stands for a program that did not start, crashed or ran out of time, so it
// cannot be mistaken for success.
struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    // This is false for a failed start as well as for a timeout. After the kill a second, short
    // wait collects the process; the outcome keeps -1 and an empty output.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    // After a crash `exitCode()` has no meaning, so the exit status is asked first.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Standard error is appended after standard output, so a failing tool's own words show up in
    // the test's message.
    outcome.output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    return outcome;
}

// The address the echo sees for a plain program that knows no proxy; "" when it gets no answer.
QString echoSeenBy(const QString& url) {
    // `--fail` turns an HTTP error into a nonzero exit, and so into "". `--noproxy *` overrides
    // any proxy set in the environment. The four seconds bound the checks that expect no answer at
    // all.
    const Outcome curl =
        run(u"curl"_s, {u"--silent"_s, u"--fail"_s, u"--max-time"_s, u"4"_s, u"--noproxy"_s, u"*"_s, url});
    return curl.exitCode == 0 ? curl.output : QString();
}

// Runs the world's control program, named by the environment; the tests use it to switch the VPN
// server between its normal and its failing behaviours.
Outcome world(const QStringList& arguments) {
    return run(qEnvironmentVariable("VL_WORLD_CONTROL"), arguments);
}

QString tables() {
    return run(u"nft"_s, {u"list"_s, u"tables"_s}).output;
}

// Asks by connecting rather than by binding, so the check does not occupy the port itself. A
// refused connection gives false at once.
bool portTaken(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

// A killed process keeps its `/proc` entry until its parent collects it, so a zombie counts as not
// running; otherwise the waits after a kill could hang on an entry that does nothing.
bool running(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the process name, which stands in parentheses and may itself hold
    // spaces or parentheses. Hence the search for the last one: `42 (a) b) Z 1` leaves `Z 1`, a
    // zombie.
    return !text.mid(text.lastIndexOf(')') + 1).trimmed().startsWith('Z');
}

} // namespace

// One object and one state folder serve all the tests, so each must leave the machine as it found
// it. The usual path is: make an engine on `platform()`, connect, note the core's pid while its
// file exists, end the session, then call `verifyNothingLeft`. The engine's states arrive in
// `_states` through the callback.
class LinuxEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt runs this once before the tests, and `init` and `cleanup` around every test and every
    // data row. If it fails, the tests are not run.
    void initTestCase();
    void init();
    void cleanup();
    void connectCarriesTheMachinesTrafficAndDisconnectRemovesEverything();
    void trafficCountersFollowADownload();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void machineThatCannotConnect_data();
    void machineThatCannotConnect();
    void disconnectDuringConnectEndsItSilently();
    void coreEndingAfterConnectedRestoresTheNetwork();
    void nextStartAdoptsOrRemoves_data();
    void nextStartAdoptsOrRemoves();

private:
    std::unique_ptr<LinuxVpnEngine> makeEngine(LinuxEnginePlatform platform);
    LinuxEnginePlatform platform() const;
    // The machine as before any connect: no table, no core, no session files, traffic direct.
    void verifyNothingLeft(const QString& when);

    ProcessCommandRunner _runner;
    ProcessCoreLauncher _launcher;
    // The state directory of every engine made here. Because it outlives a single engine, a second
    // engine can find the session of the first.
    QTemporaryDir _home;
    QString _link;
    // States in the order the engine reported them. Every engine of a test adds to the same list,
    // so a test with two engines clears it in between.
    QStringList _states;
    // Filled by the tests themselves, before the session ends: afterwards the pid file is gone and
    // the core could no longer be checked.
    QList<qint64> _corePids;
};

// The environment check comes first so that a run outside the world stops before an engine touches
// the real machine's network.
void LinuxEngineTest::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("VL_WORLD_DIR").isEmpty(), "run inside scripts/world-run");
    QVERIFY(_home.isValid());
    installAppSecurity();
    _link = u"vless://%1@10.88.0.1.wild.test:9443?type=tcp&security=tls#VpnLindra"_s.arg(
        qEnvironmentVariable("VL_WORLD_UUID"));
    // The baseline: without this direct answer, later comparisons with the client address would
    // say nothing about the engine.
    QCOMPARE(echoSeenBy(kEcho), kClientIp);
}

// Data rows share the object, so states or pids of the row before would otherwise spoil the checks
// of this one.
void LinuxEngineTest::init() {
    _states.clear();
    _corePids.clear();
}

// Runs after a failed test too, so a server left in `no-dns` or `wrong-exit` mode does not carry
// over into the next row.
void LinuxEngineTest::cleanup() {
    QCOMPARE(world({u"server"_s, u"normal"_s}).exitCode, 0);
}

// Gives the settings for a normal connect as root; tests change their own copy to provoke a
// failure. The casts are there because this method is const while the platform takes pointers it
// may write through.
LinuxEnginePlatform LinuxEngineTest::platform() const {
    LinuxEnginePlatform made;
    made.runner = const_cast<ProcessCommandRunner*>(&_runner);
    made.launcher = const_cast<ProcessCoreLauncher*>(&_launcher);
    // The path is captured by value, so the function does not depend on this object.
    made.stateDirectory = [home = _home.path()] { return home; };
    made.helperProgram = QStringLiteral(VL_HELPER_PROGRAM);
    made.runsAsRoot = true;
    made.timings.tunSettlePause = 300ms;
    made.timings.exitProbeLimit = 4s;
    made.timings.systemExitProbeLimit = 4s;
    made.timings.dnsProbeLimit = 3s;
    // `coreEndingAfterConnectedRestoresTheNetwork` relies on this period: its wait of 1500 ms
    // spans three of them.
    made.timings.watchPeriod = 500ms;
    made.timings.connectLimit = 30s;
    return made;
}

// The callback keeps `this`, so an engine must not outlive the test object; each test holds its
// engine in a local variable.
std::unique_ptr<LinuxVpnEngine> LinuxEngineTest::makeEngine(LinuxEnginePlatform platform) {
    return std::make_unique<LinuxVpnEngine>([this](const AppVpnStatus& status) { _states << status.state(); },
                                            std::move(platform));
}

// A failed check here returns from this helper only, not from the calling test, so callers use it
// near their end. `when` is put into the messages to tell which situation failed.
void LinuxEngineTest::verifyNothingLeft(const QString& when) {
    QVERIFY2(!tables().contains(u"vpnlindra"_s), qPrintable(when + u": "_s + tables()));
    const QString folder = QDir(_home.path()).filePath(u"vpnlindra_v2ray"_s);
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // `diag.log` is the one file that may remain, and a folder with no files passes as well.
    QVERIFY2(files.isEmpty() || files == QStringList{u"diag.log"_s}, qPrintable(when + files.join(u", "_s)));
    // The process may need a moment to end, hence the retrying check. With no pids noted, the loop
    // does nothing and the port check below has to find a surviving core.
    for (const qint64 pid : std::as_const(_corePids))
        QTRY_VERIFY2(!running(pid), qPrintable(when + u": core %1 still runs"_s.arg(pid)));
    // No core of ours (nor any other) listens on the proxy ports any more.
    QTRY_VERIFY2(!portTaken(10809) && !portTaken(10808), qPrintable(when + u": a core still listens"_s));
    QCOMPARE(echoSeenBy(kEcho), kClientIp);
}

void LinuxEngineTest::connectCarriesTheMachinesTrafficAndDisconnectRemovesEverything() {
    auto engine = makeEngine(platform());
    testing::runToEnd(engine->connect(_link));
    // The whole list is compared, so a repeated or an additional state fails the test as well.
    QCOMPARE(_states, (QStringList{u"CONNECTING"_s, u"CONNECTED"_s}));
    QCOMPARE(engine->mode(), u"tun"_s);
    // An unreadable file gives an empty text, which turns into pid 0. There is no `/proc/0/stat`,
    // so the `running` check after it fails and no separate check is needed.
    const QString pidText = QString::fromUtf8([&] {
        QFile file(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());
    _corePids << pidText.toLongLong();
    QVERIFY(running(_corePids.first()));

    // A program that knows nothing of any proxy leaves from the server's exit address; names resolve
    // (through the tunnel: the resolver is outside); IPv6 goes nowhere while connected.
    QCOMPARE(echoSeenBy(kEcho), kExitIp);
    // `getent` asks the system's own resolver, as ordinary programs do. Only the start of the
    // output is compared because each line goes on after the address.
    const Outcome name = run(u"getent"_s, {u"ahostsv4"_s, u"dns.lindra.test"_s});
    QVERIFY2(name.exitCode == 0 && name.output.startsWith(u"10.88.0.7"_s), qPrintable(name.output));
    QCOMPARE(echoSeenBy(kEcho6), QString());
    QVERIFY(tables().contains(u"table inet vpnlindra"_s));

    // The local proxy serves only who knows this run's credentials (the engine's own probe does),
    // and the folder that holds them is its owner's alone.
    const Outcome stranger =
        run(u"curl"_s, {u"--silent"_s, u"--max-time"_s, u"4"_s, u"--proxy"_s, u"http://127.0.0.1:10809"_s,
                        u"--write-out"_s, u"%{http_connect}"_s, kEcho});
    // 407 is the proxy's demand for credentials in answer to CONNECT. The exit code is not
    // checked, since curl counts the refused tunnel as an error.
    QCOMPARE(stranger.output, u"407"_s);
    QCOMPARE(testing::runToEnd(engine->probeExitIp()).value_or(QString()), kExitIp);
    // All group and other rights; the check below wants none of these bits set and leaves the
    // owner's rights open.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(QDir(_home.path()).filePath(u"vpnlindra_v2ray"_s)).permissions() & others,
             QFileDevice::Permissions());

    testing::runToEnd(engine->disconnect());
    QCOMPARE(_states.last(), u"DISCONNECTED"_s);
    verifyNothingLeft(u"after disconnect"_s);
    // Shows that the IPv6 echo does work, so its silence during the session came from the
    // connection and not from a dead server.
    QVERIFY(!echoSeenBy(kEcho6).isEmpty());
}

void LinuxEngineTest::trafficCountersFollowADownload() {
    // A file of 1 MiB on a web server of the internet namespace.
    constexpr qint64 kFileSize = 1024 * 1024;
    const QString fileUrl = u"http://10.88.0.3:8080/one-mebibyte"_s;
    QTemporaryDir files;
    QVERIFY(files.isValid());
    QFile file(files.filePath(u"one-mebibyte"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the length matters, so the file is stretched to size without writing any content.
    QVERIFY(file.resize(kFileSize));
    file.close();
    QProcess server;
    // Only the network namespace is entered. The file system stays the same, which lets the server
    // read the temporary folder made here.
    server.start(u"nsenter"_s, {u"--target"_s, qEnvironmentVariable("VL_WORLD_INTERNET_PID"), u"--net"_s,
                                u"python3"_s, u"-m"_s, u"http.server"_s, u"--bind"_s, u"10.88.0.3"_s,
                                u"--directory"_s, files.path(), u"8080"_s});
    QVERIFY(server.waitForStarted());
    // Returns the number of bytes received as text and throws the content away, so a broken
    // download shows as a smaller number.
    const auto downloaded = [&] {
        return run(u"curl"_s,
                   {u"--silent"_s, u"--fail"_s, u"--max-time"_s, u"20"_s, u"--noproxy"_s, u"*"_s,
                    u"--output"_s, u"/dev/null"_s, u"--write-out"_s, u"%{size_download}"_s, fileUrl})
            .output;
    };
    // A started process is not yet a listening one. The macro calls `downloaded()` again until the
    // server answers, and it also proves the direct way works before the tunnel comes up.
    QTRY_COMPARE_WITH_TIMEOUT(downloaded(), QString::number(kFileSize), 10'000);

    auto engine = makeEngine(platform());
    // No session means no value at all, which is different from counters that stand at zero.
    QCOMPARE(testing::runToEnd(engine->readTraffic()), std::optional<TrafficCounters>());
    testing::runToEnd(engine->connect(_link));
    QCOMPARE(_states.last(), u"CONNECTED"_s);
    const std::optional<TrafficCounters> before = testing::runToEnd(engine->readTraffic());
    QVERIFY(before);

    // Through the tunnel (the machine's own traffic, carried by the server): the received count
    // grows by at least the file, the sent one by the request at least.
    QCOMPARE(echoSeenBy(kEcho), kExitIp);
    // Repeats the same download, now with the tunnel up; it has to lie between the two readings
    // for the difference to contain it.
    QCOMPARE(downloaded(), QString::number(kFileSize));
    const std::optional<TrafficCounters> after = testing::runToEnd(engine->readTraffic());
    QVERIFY(after);
    // A lower bound, not an equality, because headers and the echo request are counted too. With
    // 5,000 bytes before, the second reading must be 1,053,576 or more.
    QVERIFY2(after->received - before->received >= kFileSize,
             qPrintable(u"received %1 -> %2"_s.arg(before->received).arg(after->received)));
    QVERIFY2(after->sent > before->sent, qPrintable(u"sent %1 -> %2"_s.arg(before->sent).arg(after->sent)));

    QFile pid(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
    QVERIFY(pid.open(QIODevice::ReadOnly));
    // Noted before the disconnect, which removes the file.
    _corePids << pid.readAll().toLongLong();
    testing::runToEnd(engine->disconnect());
    // Counters do not survive the session: the reading is empty again, not the last known value.
    QCOMPARE(testing::runToEnd(engine->readTraffic()), std::optional<TrafficCounters>());
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    verifyNothingLeft(u"after the download"_s);
}

// Each row breaks one thing and names the exact message the user gets. `connectLimitMs` is 30
// seconds wherever the limit itself must not be the cause.
void LinuxEngineTest::failureLeavesNothing_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("privileged");
    QTest::addColumn<int>("connectLimitMs");
    QTest::addColumn<QString>("message");
    QTest::newRow("server refuses the id")
        << u"wrong-id"_s << true << 30'000 << u"Нет ответа от US (exit=timeout). Ожидался 10.88.0.5."_s;
    // 150 ms is too short for a connect even with a healthy server. The 45 seconds in the message
    // are fixed text and do not follow the limit set here.
    QTest::newRow("connect limit passes")
        << u"normal"_s << true << 150 << u"Таймаут подключения (45с). Этап не завершён — смотри diag.log."_s;
    QTest::newRow("wrong exit address")
        << u"wrong-exit"_s << true << 30'000 << u"Нет ответа от US (exit=10.88.0.6). Ожидался 10.88.0.5."_s;
    QTest::newRow("DNS fails inside the tunnel")
        << u"no-dns"_s << true << 30'000 << u"Не удалось подключить VPN. Этап: POST_TUN_DNS_CHECK"_s;
    // The server is healthy in this row, so the missing right is the only possible cause.
    QTest::newRow("not privileged") << u"normal"_s << false << 30'000 << kPrivilegeMessage;
}

void LinuxEngineTest::failureLeavesNothing() {
    QFETCH(QString, server);
    QFETCH(bool, privileged);
    QFETCH(int, connectLimitMs);
    QFETCH(QString, message);
    // The server must be switched before the connect begins; `cleanup` switches it back.
    QCOMPARE(world({u"server"_s, server}).exitCode, 0);
    LinuxEnginePlatform made = platform();
    made.timings.connectLimit = std::chrono::milliseconds(connectLimitMs);
    if (!privileged) {
        // The real pkexec, as a user with no right and no one to ask.
        made.runsAsRoot = false;
        made.pkexecProgram = QDir(qEnvironmentVariable("VPNLINDRA_TEST_ROOT"))
                                 .filePath(u"tests/dataplane/linux/pkexec-as-nobody"_s);
    }
    auto engine = makeEngine(made);
    QString failure;
    // If the connect unexpectedly succeeds, `failure` stays empty and the comparison with the
    // message fails. Only `AppError` is caught, so an exception of another type is not taken for
    // the expected failure.
    try {
        testing::runToEnd(engine->connect(_link));
    } catch (const AppError& error) {
        failure = error.message();
    }
    QCOMPARE(failure, message);
    // The error must reach the caller as an exception and also stay readable on the engine, with
    // the same text.
    QCOMPARE(engine->lastError(), std::optional<QString>(message));
    // Only the first and the last state are fixed. What lies between may differ from row to row,
    // as long as CONNECTED is not among it.
    QCOMPARE(_states.first(), u"CONNECTING"_s);
    QCOMPARE(_states.last(), u"DISCONNECTED"_s);
    QVERIFY(!_states.contains(u"CONNECTED"_s));
    // These rows note no core pid, so a core left running would be found through its ports or its
    // session files.
    verifyNothingLeft(server);
}

// `coreOutput` selects the core: empty for a path with no program, `real` for the platform's
// default, and any other text for a script that prints it as its version.
void LinuxEngineTest::machineThatCannotConnect_data() {
    QTest::addColumn<QString>("coreOutput");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("message");
    const QString noCore = u"Не найдено ядро VPN (v2ray). Установите пакет v2ray (sudo apt install v2ray) и "
                           u"подключитесь снова."_s;
    const QString oldCore =
        u"Ядро VPN (v2ray) слишком старое: нужна версия 4.27.0 или новее. Обновите пакет v2ray."_s;
    QTest::newRow("no core") << QString() << false << noCore;
    // 4.26.9 lies just below the required 4.27.0, so the comparison has to go beyond the major
    // number.
    QTest::newRow("core too old") << u"V2Ray 4.26.9 (user) 20200101"_s << false << oldCore;
    // 26 is greater than 4, yet this core is refused: the product name in the version line counts,
    // not just the number.
    QTest::newRow("core of another kind")
        << u"Xray 26.7.28 (Xray, Penetrates Everything.)"_s << false << oldCore;
    QTest::newRow("a port taken by another program")
        << u"real"_s << true
        << u"Порты VPN (10808, 10809, 10810, 10853) заняты другой программой. Закройте её и подключитесь "
           u"снова."_s;
}

void LinuxEngineTest::machineThatCannotConnect() {
    QFETCH(QString, coreOutput);
    QFETCH(bool, portTaken);
    QFETCH(QString, message);
    LinuxEnginePlatform made = platform();
    QTemporaryDir cores;
    if (coreOutput.isEmpty()) {
        // The temporary folder is new and empty, so this path surely does not exist, whatever is
        // installed on the machine.
        made.coreProgram = cores.filePath(u"v2ray"_s);
    } else if (coreOutput != u"real"_s) {
        made.coreProgram = cores.filePath(u"v2ray"_s);
        QFile core(made.coreProgram);
        QVERIFY(core.open(QIODevice::WriteOnly));
        core.write(u"#!/bin/sh\necho '%1'\n"_s.arg(coreOutput).toUtf8());
        // Closed before use because Linux refuses to execute a file that is still open for
        // writing.
        core.close();
        QVERIFY(core.setPermissions(core.permissions() | QFileDevice::ExeOwner));
    }
    // Another program's listener on one of the core's ports is left alone.
    QTcpServer other;
    // One taken port of the four is enough for the refusal. `verifyNothingLeft` looks at 10808 and
    // 10809 only, so this listener on 10810 does not disturb it.
    if (portTaken)
        QVERIFY(other.listen(QHostAddress::LocalHost, 10810));
    auto engine = makeEngine(made);
    QString failure;
    try {
        testing::runToEnd(engine->connect(_link));
    } catch (const AppError& error) {
        failure = error.message();
    }
    QCOMPARE(failure, message);
    QCOMPARE(_states.last(), u"DISCONNECTED"_s);
    if (portTaken)
        QVERIFY(other.isListening());
    verifyNothingLeft(QString::fromUtf8(QTest::currentDataTag()));
}

// A disconnect by the user is not a failure: the interrupted connect must return without an error
// and must not report CONNECTED later.
void LinuxEngineTest::disconnectDuringConnectEndsItSilently() {
    auto engine = makeEngine(platform());
    bool ended = false;
    std::optional<QString> failure;
    // The coroutine uses the lambda's captures after each suspension, so the lambda has a name and
    // stays alive, with the locals it refers to, until `ended` is true.
    auto attempt = [&]() -> QCoro::Task<> {
        try {
            co_await engine->connect(_link);
        } catch (const AppError& error) {
            failure = error.message();
        }
        // Set on both ways out, so the wait below ends whether or not the connect threw.
        ended = true;
    };
    // Not awaited, because the test has to go on and disconnect while the attempt is still under
    // way.
    async::fireAndForget(attempt());
    // The core has started: the attempt is in its proxy phase.
    QTRY_VERIFY(QFile::exists(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s)));
    QFile pid(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
    QVERIFY(pid.open(QIODevice::ReadOnly));
    _corePids << pid.readAll().toLongLong();
    testing::runToEnd(engine->disconnect());
    // The disconnect may return before the attempt does. Waiting here also keeps the captured
    // locals valid for as long as they are used.
    QTRY_VERIFY(ended);
    QCOMPARE(failure, std::nullopt);
    QVERIFY(!_states.contains(u"CONNECTED"_s));
    QCOMPARE(_states.last(), u"DISCONNECTED"_s);
    // Gives a leftover step of the attempt time to report a state; the last one must still be
    // DISCONNECTED.
    QTest::qWait(1000);
    QCOMPARE(_states.last(), u"DISCONNECTED"_s);
    verifyNothingLeft(u"after a disconnect during the connect"_s);
}

// The core is killed from outside, so nobody calls `disconnect`: the engine has to notice the loss
// and clean up by itself.
void LinuxEngineTest::coreEndingAfterConnectedRestoresTheNetwork() {
    auto engine = makeEngine(platform());
    testing::runToEnd(engine->connect(_link));
    QCOMPARE(_states.last(), u"CONNECTED"_s);
    QFile pid(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
    QVERIFY(pid.open(QIODevice::ReadOnly));
    _corePids << pid.readAll().toLongLong();
    ::kill(pid_t(_corePids.first()), SIGKILL);
    QTRY_COMPARE(_states.count(u"DISCONNECTED"_s), 1);
    // Three watch periods of 500 ms: a watcher still at work would report the same loss a second
    // time, and the count would rise above 1.
    QTest::qWait(1500);
    QCOMPARE(_states.count(u"DISCONNECTED"_s), 1);
    verifyNothingLeft(u"after the core was killed"_s);
}

void LinuxEngineTest::nextStartAdoptsOrRemoves_data() {
    QTest::addColumn<bool>("coreAlive");
    QTest::newRow("healthy session adopted") << true;
    QTest::newRow("core gone: session removed") << false;
}

// Two engines share one state folder. The first goes out of scope without a disconnect, as when
// the application ends, and the second must decide from what it finds whether to take the session
// over.
void LinuxEngineTest::nextStartAdoptsOrRemoves() {
    QFETCH(bool, coreAlive);
    {
        // The application ends without a disconnect: the core and the table stay.
        auto earlier = makeEngine(platform());
        testing::runToEnd(earlier->connect(_link));
        QCOMPARE(_states.last(), u"CONNECTED"_s);
    }
    QFile pidFile(QDir(_home.path()).filePath(u"vpnlindra_v2ray/xray.pid"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().toLongLong();
    _corePids << pid;
    // Together with the table check this confirms that the session outlived its engine; otherwise
    // there would be nothing to adopt.
    QVERIFY(running(pid));
    QVERIFY(tables().contains(u"table inet vpnlindra"_s));
    if (!coreAlive) {
        ::kill(pid_t(pid), SIGKILL);
        // The next engine must meet a core that is really gone, not one still dying, or the row's
        // result would depend on timing.
        QTRY_VERIFY(!running(pid));
    }

    // Drops the first engine's states, so the list below shows only what the second one reports.
    _states.clear();
    auto next = makeEngine(platform());
    const bool adopted = testing::runToEnd(next->reconcileExistingSession(u"startup"_s));
    QCOMPARE(adopted, coreAlive);
    if (coreAlive) {
        // An adopted session goes straight to CONNECTED, with no CONNECTING before it, since no
        // new connect takes place.
        QCOMPARE(_states, QStringList{u"CONNECTED"_s});
        QCOMPARE(next->mode(), u"tun"_s);
        QCOMPARE(echoSeenBy(kEcho), kExitIp);
        // The second engine did not start this core, yet its disconnect has to end it and remove
        // the table.
        testing::runToEnd(next->disconnect());
    }
    // In the row with the dead core no disconnect is called, so `reconcileExistingSession` alone
    // must have removed the table and the files.
    verifyNothingLeft(coreAlive ? u"after the adopted session's disconnect"_s : u"after the clean-up"_s);
}

// The engine needs an event loop but no windows, so this runs without a display.
QTEST_GUILESS_MAIN(LinuxEngineTest)
#include "tst_linux_engine.moc"
