/*
 * Runs the engine's ownership checks, its stop and its disconnect against an emulated Windows host
 * and compares what is left behind. A test seeds processes, sockets, adapters or routes in the
 * emulator, drives an engine coroutine to its end, then looks at the emulated tables, the recorded
 * commands, the files in the working directory and the reported statuses. The fixture owns the
 * folder, the emulator and the status list, and init() renews them, so an engine has to be made
 * after init() and be gone before the next one. One test runs a real child process, to cover the
 * handle the engine holds itself.
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "engine_test_access.h"
#include "platform/process_core_launcher.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Process = WindowsHostEmulator::Process;
using Socket = WindowsHostEmulator::Socket;

// Cores in other users' working directories (the engine's own core is in a temporary folder).
const QString kAnnasCore =
    QStringLiteral("C:\\Users\\Anna\\AppData\\Roaming\\VpnLindra\\vpnlindra_xray\\xray.exe");
// Forward slashes and other letter case: a check that compared only the last folder and the file
// name, ignoring both differences, would take this core for ours.
const QString kOtherUsersCore =
    QStringLiteral("C:/Users/Boris/AppData/Roaming/VpnLindra/VPNLINDRA_XRAY/Xray.exe");
// The file name is right and the folder is not, so a check by file name alone would show up here.
const QString kForeignCore = QStringLiteral("C:\\Tools\\xray\\xray.exe");

} // namespace

// Which cores are ours, how they are stopped, and how the local proxy ports are cleared, against
// the emulated process table.
class EngineOwnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void ownPaths_data();
    void ownPaths();
    void ownerTimestamp_data();
    void ownerTimestamp();
    void ownerFilesAreWrittenAndCleared();
    void ownerFileClaims_data();
    void ownerFileClaims();
    void stopKillsOnlyProvenCores_data();
    void stopKillsOnlyProvenCores();
    void stopTerminatesTheHeldProcess();
    void killOrphansClearsOnlyTheProxyPorts();
    void dataplaneState_data();
    void dataplaneState();
    void disconnectWithNothingRunning();
    void disconnectStopsWhatSurvivesOnce_data();
    void disconnectStopsWhatSurvivesOnce();
    void disconnectStopsTheWatchTimerBeforeItGoes();
    void engineDestroyedDuringAStopTouchesNothingMore();
    void engineDestroyedDuringADisconnectIsNoSuccess();

private:
    std::unique_ptr<WindowsVpnEngine> makeEngine();
    // Spelled out here from the support directory given in makeEngine(), not asked of the engine,
    // so a file the engine puts elsewhere is missed by the checks. The folder may not exist yet;
    // write() creates it.
    QString dir() const { return _home->filePath(QStringLiteral("vpnlindra_xray")); }
    void write(const QString& name, const QByteArray& bytes);
    QString diagLog() const;

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<WindowsHostEmulator> _host;
    // Filled by the callback that makeEngine() gives the engine, in order of arrival, so its size
    // also shows whether a status was reported twice.
    QList<AppVpnStatus> _statuses;
};

// Builds an engine whose machine is the emulator and whose folders lie under the test's temporary
// one. The status callback captures the fixture, which outlives the engines because the tests hold
// them in local variables.
std::unique_ptr<WindowsVpnEngine> EngineOwnerTest::makeEngine() {
    EnginePlatform p;
    // A bare pointer: the emulator stays owned by _host and has to outlive the engine.
    p.runner = _host.get();
    // The path is copied into the lambda, so it does not depend on _home at the time of the call.
    p.appSupportDirectory = [home = _home->path()] { return home; };
    p.tempDirectory = [home = _home->path()] { return home; };
    p.settings.VpnServerIp = QStringLiteral("198.51.100.7");
    p.timings.afterOrphansPause = 10ms;
    auto engine = std::make_unique<WindowsVpnEngine>(
        [this](const AppVpnStatus& status) { _statuses.append(status); }, p);
    testing::runToEnd(engine->_dir());
    return engine;
}

// Creates the folder first, as the engine may not have done so. A failed QVERIFY here marks the
// test as failed but returns only from this helper; the calling test goes on. The file closes on
// return, so the engine reads complete contents.
void EngineOwnerTest::write(const QString& name, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(dir()));
    QFile file(QDir(dir()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the file afresh at each call, so two calls can be compared to see whether anything was
// logged in between. A log that does not exist reads as empty text.
QString EngineOwnerTest::diagLog() const {
    QFile log(QDir(dir()).filePath(QStringLiteral("diag.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Qt Test calls this before each test function and again before each of its data rows, so no
// process, file or status carries over from one row to the next.
void EngineOwnerTest::init() {
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _host = std::make_unique<WindowsHostEmulator>();
    _statuses.clear();
}

void EngineOwnerTest::ownPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    // Only the engine's own executable, never a core in another user's working directory.
    QTest::newRow("another user's working directory") << kAnnasCore << false;
    QTest::newRow("another user's, slashes and letter case") << kOtherUsersCore << false;
    QTest::newRow("another folder") << kForeignCore << false;
    // The path ends in vpnlindra_xray\xray.exe, so a plain comparison of endings would accept it;
    // the folder name has to match as a whole.
    QTest::newRow("similar folder name") << QStringLiteral("C:\\x\\my_vpnlindra_xray\\xray.exe") << false;
}

void EngineOwnerTest::ownPaths() {
    QFETCH(QString, path);
    QFETCH(bool, own);
    auto engine = makeEngine();
    QCOMPARE(engine->_isOwnPath(path), own);
    // The accepting case, checked in every row with the engine's own path: blanks around it and
    // upper case must not matter, since the same executable can be reported in another spelling.
    QVERIFY(engine->_isOwnPath(QStringLiteral("  ") + testing::runToEnd(engine->_xrayExe()).toUpper() +
                               QStringLiteral(" ")));
}

void EngineOwnerTest::ownerTimestamp_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("stamp");
    // The number of decimals follows the value: a remainder of 123000 microseconds is written as
    // .123, while 123456 in the next row needs all six digits.
    QTest::newRow("milliseconds") << qint64(1'740'824'142'123'000)
                                  << QStringLiteral("2025-03-01T10:15:42.123Z");
    QTest::newRow("microseconds") << qint64(1'740'824'142'123'456)
                                  << QStringLiteral("2025-03-01T10:15:42.123456Z");
}

void EngineOwnerTest::ownerTimestamp() {
    QFETCH(qint64, micros);
    QFETCH(QString, stamp);
    // The duration converts implicitly to the clock's own unit, which compiles only if nothing is
    // lost, so the microseconds reach the function unchanged.
    const std::chrono::system_clock::time_point when{std::chrono::microseconds(micros)};
    QCOMPARE(WindowsVpnEngine::ownerTimestamp(when), stamp);
}

void EngineOwnerTest::ownerFilesAreWrittenAndCleared() {
    auto engine = makeEngine();
    testing::runToEnd(engine->_persistOwner(4242));
    QFile pid(QDir(dir()).filePath(QStringLiteral("xray.pid")));
    QVERIFY(pid.open(QIODevice::ReadOnly));
    // The bare number, with no line end after it.
    QCOMPARE(pid.readAll(), QByteArray("4242"));
    QFile owner(QDir(dir()).filePath(QStringLiteral("session_owner.json")));
    QVERIFY(owner.open(QIODevice::ReadOnly));
    const QByteArray text = owner.readAll();
    const QString core = testing::runToEnd(engine->_xrayExe());
    // Fixes the order of the keys and the absence of blanks. The path goes through the JSON
    // writer, so quotes and escapes come out as they must in the file.
    const QByteArray expectedStart =
        "{\"pid\":4242,\"exe\":" + QByteArray::fromStdString(Json(json::str(core)).dump()) +
        ",\"mode\":\"tun\",\"updated\":\"";
    QVERIFY2(text.startsWith(expectedStart), text.constData());
    // The time itself differs from run to run, so only its UTC mark and the closing brace are
    // compared; this also makes it the last key.
    QVERIFY(text.endsWith("Z\"}"));
    // The reading side has to accept what the writing side has just produced; otherwise the engine
    // would not recognise its own core later.
    QVERIFY(testing::runToEnd(engine->_ownerFileClaimsPid(4242)));

    testing::runToEnd(engine->_clearOwnerFiles());
    QVERIFY(!QFile::exists(pid.fileName()));
    QVERIFY(!QFile::exists(owner.fileName()));
}

void EngineOwnerTest::ownerFileClaims_data() {
    QTest::addColumn<QByteArray>("owner");
    QTest::addColumn<bool>("claims");
    // "<own>" stands for the engine's own core.
    QTest::newRow("integer pid, own exe") << QByteArray(R"({"pid":1234,"exe":"<own>"})") << true;
    // JSON keeps 1234.0 as a floating-point number, yet it names the same process and has to count
    // as equal.
    QTest::newRow("pid 1234.0") << QByteArray(R"({"pid":1234.0,"exe":"<own>"})") << true;
    QTest::newRow("another user's core")
        << QByteArray(R"({"pid":1234,"exe":"C:\\a\\vpnlindra_xray\\xray.exe"})") << false;
    QTest::newRow("foreign exe") << QByteArray(R"({"pid":1234,"exe":"C:\\Tools\\xray.exe"})") << false;
    // A process id alone proves nothing, because Windows reuses ids; the claim needs the path as
    // well.
    QTest::newRow("no exe") << QByteArray(R"({"pid":1234})") << false;
    QTest::newRow("other pid") << QByteArray(R"({"pid":1235,"exe":"<own>"})") << false;
    // Valid JSON that even contains the number, but without keys to read: the answer is a plain no
    // and not an error.
    QTest::newRow("not an object") << QByteArray("[1234]") << false;
}

void EngineOwnerTest::ownerFileClaims() {
    QFETCH(QByteArray, owner);
    QFETCH(bool, claims);
    auto engine = makeEngine();
    const QString own = testing::runToEnd(engine->_xrayExe());
    // dump() returns the path as a quoted JSON string, and mid(1).chopped(1) takes the quotes off
    // again because the template already has them. The escapes stay: C:\x becomes "C:\\x" and then
    // C:\\x.
    write(QStringLiteral("session_owner.json"),
          owner.replace("<own>", QByteArray::fromStdString(Json(json::str(own)).dump()).mid(1).chopped(1)));
    QCOMPARE(testing::runToEnd(engine->_ownerFileClaimsPid(1234)), claims);
}

void EngineOwnerTest::stopKillsOnlyProvenCores_data() {
    QTest::addColumn<QString>("image");
    // A null array means that the file is not written at all, which the test tells apart with
    // isNull(). The same holds for the owner column.
    QTest::addColumn<QByteArray>("pidFile");
    QTest::addColumn<QByteArray>("owner");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("logLine");
    // "<own>" stands for the engine's own core.
    const QByteArray ownOwner = R"({"pid":1234,"exe":"<own>","mode":"tun"})";
    // The blank and the line end around the number must not hide it: the expected log line shows
    // that 1234 was read from the file, looked at and then left alone.
    QTest::newRow("foreign core named in the pid file")
        << kForeignCore << QByteArray(" 1234\r\n") << QByteArray() << false
        << QStringLiteral("skip_kill pid=1234 reason=not_owned_xray");
    QTest::newRow("another user's core named in the pid file")
        << kOtherUsersCore << QByteArray("1234") << QByteArray() << false
        << QStringLiteral("skip_kill pid=1234 reason=not_owned_xray");
    QTest::newRow("own core") << QStringLiteral("<own>") << QByteArray() << QByteArray() << true
                              << QStringLiteral("kill_owned_xray pid=1234 reason=disconnect");
    // The image path cannot be read, as for a process that denies access, so the owner file
    // decides. It names both the pid and our path, and that is proof enough to kill.
    QTest::newRow("unreadable image, own owner file")
        << QString() << QByteArray() << ownOwner << true
        << QStringLiteral("kill_owned_xray pid=1234 reason=disconnect");
    // The same unreadable image, but the owner file names another executable. The pid file agrees
    // on the number and still does not count as proof.
    QTest::newRow("unreadable image, foreign owner file")
        << QString() << QByteArray("1234") << QByteArray(R"({"pid":1234,"exe":"C:\\Tools\\xray.exe"})")
        << false << QStringLiteral("skip_kill pid=1234 reason=not_owned_xray");
    // The process table, the pid file and the owner file all lead to 1234; the candidates have to
    // be merged, or the second kill would go to an id that is already gone.
    QTest::newRow("named everywhere, stopped once")
        << QStringLiteral("<own>") << QByteArray("1234") << ownOwner << true
        << QStringLiteral("kill_owned_xray pid=1234 reason=disconnect");
}

void EngineOwnerTest::stopKillsOnlyProvenCores() {
    QFETCH(QString, image);
    QFETCH(QByteArray, pidFile);
    QFETCH(QByteArray, owner);
    QFETCH(bool, killed);
    QFETCH(QString, logLine);
    auto engine = makeEngine();
    const QString own = testing::runToEnd(engine->_xrayExe());
    _host->processes << Process{1234, QStringLiteral("xray"), image.replace(QStringLiteral("<own>"), own)};
    if (!pidFile.isNull())
        write(QStringLiteral("xray.pid"), pidFile);
    if (!owner.isNull())
        write(
            QStringLiteral("session_owner.json"),
            owner.replace("<own>", QByteArray::fromStdString(Json(json::str(own)).dump()).mid(1).chopped(1)));
    testing::runToEnd(engine->_stopOurXray(QStringLiteral("disconnect")));

    QCOMPARE(_host->hasProcess(1234), !killed);
    const QString log = diagLog();
    // The blank before and the line feed after make this match the whole end of a line, and the
    // count of one shows that a pid is decided once however many sources name it.
    QCOMPARE(log.count(QStringLiteral(" ") + logLine + QLatin1Char('\n')), 1);
    QVERIFY(log.indexOf(QStringLiteral(" rollback_started reason=disconnect\n")) < log.indexOf(logLine));
    QVERIFY(log.contains(QStringLiteral(" rollback_completed reason=disconnect\n")));
    // Only taskkill is counted, because the emulator records the other commands of the stop as
    // well.
    const int kills =
        int(std::count_if(_host->commands.begin(), _host->commands.end(), [](const auto& recorded) {
            return recorded.command.program ==
                   WindowsHostEmulator::systemProgram(QStringLiteral("taskkill.exe"));
        }));
    QCOMPARE(kills, killed ? 1 : 0);
    // Both files go in every row, also where the process was spared: after a stop they would
    // describe a session that has ended.
    QVERIFY(!QFile::exists(QDir(dir()).filePath(QStringLiteral("xray.pid"))));
    QVERIFY(!QFile::exists(QDir(dir()).filePath(QStringLiteral("session_owner.json"))));
}

void EngineOwnerTest::stopTerminatesTheHeldProcess() {
    ProcessCoreLauncher launcher;
    const QStringList arguments{QStringLiteral("30")};
    // A real process that would run for 30 seconds. The pointer is shared, so the test can still
    // watch it after the engine has let go of its own reference.
    std::shared_ptr<CoreProcess> core =
        testing::runToEnd(launcher.start(QStringLiteral("sleep"), arguments, QDir::tempPath()));
    // Connected before the stop, so an exit reported during it is not missed.
    QSignalSpy exited(core.get(), &CoreProcess::exited);
    // Noted while the process runs, for the log check at the end.
    const qint64 pid = core->pid();
    auto engine = makeEngine();
    EngineTestAccess::setProcess(*engine, core);
    testing::runToEnd(engine->_stopOurXray(QStringLiteral("connect_fail")));
    // The exit of a real process arrives through the event loop, so this waits up to Qt's default
    // of five seconds. That is far below the 30 seconds after which the process would end by
    // itself.
    QTRY_COMPARE(exited.count(), 1);
    QVERIFY(!EngineTestAccess::process(*engine));
    // Its image is not a core of ours, so it is not killed by id; the handle ends it.
    QVERIFY(diagLog().contains(QStringLiteral("skip_kill pid=%1 reason=not_owned_xray").arg(pid)));
}

void EngineOwnerTest::killOrphansClearsOnlyTheProxyPorts() {
    auto engine = makeEngine();
    // Process 2005 below gets this path under the name "core", so the path is what marks it as
    // ours and not the name.
    const QString own = testing::runToEnd(engine->_xrayExe());
    // Another program on each proxy port, one elsewhere, a client of a port, and a core of ours
    // left listening on a port (not found by the stop: its image is read only after it).
    _host->processes << Process{2001, QStringLiteral("python"), QStringLiteral("C:\\py\\python.exe")}
                     << Process{2002, QStringLiteral("proxy"), QStringLiteral("C:\\p\\proxy.exe")}
                     << Process{2003, QStringLiteral("other"), QStringLiteral("C:\\o\\other.exe")}
                     << Process{2004, QStringLiteral("browser"), QStringLiteral("C:\\b\\browser.exe")}
                     << Process{2005, QStringLiteral("core"), own}
                     << Process{2006, QStringLiteral("conhost"), QStringLiteral("C:\\c\\conhost.exe"), 2005};
    _host->sockets << Socket{QStringLiteral("127.0.0.1:10809"), QStringLiteral("0.0.0.0:0"),
                             QStringLiteral("LISTENING"), 2001}
                   << Socket{QStringLiteral("0.0.0.0:10808"), QStringLiteral("0.0.0.0:0"),
                             QStringLiteral("LISTENING"), 2002}
                   << Socket{QStringLiteral("127.0.0.1:10810"), QStringLiteral("0.0.0.0:0"),
                             QStringLiteral("LISTENING"), 2003}
                   << Socket{QStringLiteral("127.0.0.1:51000"), QStringLiteral("127.0.0.1:10809"),
                             QStringLiteral("ESTABLISHED"), 2004}
                   << Socket{QStringLiteral("127.0.0.1:10808"), QStringLiteral("0.0.0.0:0"),
                             QStringLiteral("LISTENING"), 2005};
    const QList<qint64> foreign = testing::runToEnd(engine->_killOrphans());
    // Programs of others that listen on a proxy port are reported and left running. The order is
    // by port, 10808 before 10809, and not by the socket table, where 2001 comes first. Process
    // 2003 listens on 10810, and 2004 is merely connected to 10809, so neither appears.
    QCOMPARE(foreign, (QList<qint64>{2002, 2001}));
    QVERIFY(_host->hasProcess(2001));
    QVERIFY(_host->hasProcess(2002));
    QVERIFY(_host->hasProcess(2003));
    QVERIFY(_host->hasProcess(2004));
    QVERIFY(!_host->hasProcess(2005));
    QVERIFY(_host->hasProcess(2006));
    const QList<WindowsHostEmulator::Recorded> kills = _host->commandsKnownAs(QStringLiteral("taskkill"));
    QCOMPARE(kills.size(), 1);
    // Without /T, taskkill ends the named process and not its children. That is why conhost 2006,
    // a child of 2005, is still there.
    QCOMPARE(kills.first().command.arguments, (QStringList{"/F", "/PID", "2005"}));
    QVERIFY(diagLog().contains(QStringLiteral(" rollback_completed reason=kill_orphans\n")));
}

// The text has five parts split by "|": adapter up, its address, two route halves and the bypass
// route. Both halves must be present for the routes to count, so 0|1 gives false although one half
// is there.
void EngineOwnerTest::dataplaneState_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("tunUp");
    QTest::addColumn<QString>("tunIp");
    QTest::addColumn<bool>("routes");
    QTest::addColumn<bool>("bypass");
    QTest::newRow("everything up") << QStringLiteral("True|10.10.0.1/24|1|1|1\r\n") << true
                                   << QStringLiteral("10.10.0.1/24") << true << true;
    QTest::newRow("no address, one half missing")
        << QStringLiteral("True||0|1|1") << true << QString() << false << true;
    QTest::newRow("last line counts")
        << QStringLiteral("warning: x\nFalse||2|x|0") << false << QString() << false << false;
    // An incomplete answer counts for nothing: even the leading True and the address are dropped,
    // so a cut-off line cannot pass for a working tunnel.
    QTest::newRow("four parts") << QStringLiteral("True|10.10.0.1/24|1|1") << false << QString() << false
                                << false;
    QTest::newRow("no output") << QString() << false << QString() << false << false;
}

void EngineOwnerTest::dataplaneState() {
    QFETCH(QString, output);
    QFETCH(bool, tunUp);
    QFETCH(QString, tunIp);
    QFETCH(bool, routes);
    QFETCH(bool, bypass);
    // A static function on plain text, so this test needs neither an engine nor the emulator.
    const DataplaneState state = WindowsVpnEngine::parseDataplaneState(output);
    QCOMPARE(state.tunUp, tunUp);
    QCOMPARE(state.tunIp, tunIp);
    QCOMPARE(state.routes, routes);
    QCOMPARE(state.bypass, bypass);
}

void EngineOwnerTest::disconnectWithNothingRunning() {
    auto engine = makeEngine();
    // Gives the engine a mode to lose: the status at the end has to carry an empty one.
    EngineTestAccess::setMode(*engine, QStringLiteral("tun"));
    const qint64 generation = engine->generation();
    testing::runToEnd(engine->disconnect());
    QVERIFY(!diagLog().contains(QStringLiteral("disconnect_guard_retry")));
    QCOMPARE(_statuses.size(), 1);
    QCOMPARE(_statuses.first().state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(_statuses.first().mode(), QString());
    // One step per disconnect. Work that noted the earlier number can tell from it that its
    // session is over.
    QCOMPARE(engine->generation(), generation + 1);
    QVERIFY(!QFile::exists(QDir(dir()).filePath(QStringLiteral("session_owner.json"))));
}

void EngineOwnerTest::disconnectStopsWhatSurvivesOnce_data() {
    QTest::addColumn<bool>("stubbornCore");
    QTest::addColumn<QString>("retryLine");
    QTest::newRow("a core survives the first kill")
        << true << QStringLiteral("disconnect_guard_retry leftover_pids=1234 tun=false routes=false");
    // No process is seeded in this row, so the pid list is empty and the adapter alone has to
    // trigger the second pass.
    QTest::newRow("the adapter is still up")
        << false << QStringLiteral("disconnect_guard_retry leftover_pids= tun=true routes=false");
}

void EngineOwnerTest::disconnectStopsWhatSurvivesOnce() {
    QFETCH(bool, stubbornCore);
    QFETCH(QString, retryLine);
    auto engine = makeEngine();
    if (stubbornCore) {
        _host->processes << Process{1234, QStringLiteral("xray"), testing::runToEnd(engine->_xrayExe())};
        // The first kill fails; the second one works.
        auto kills = std::make_shared<int>(0);
        WindowsHostEmulator::Scripted refused;
        refused.exitCode = 1;
        _host->script(
            [kills](const CommandSpec& command) {
                // The && keeps other commands from using up the counter, so the first taskkill
                // gets exit code 1 and later ones reach the emulator's normal behaviour, which
                // removes the process. The counter is shared because the emulator keeps this
                // function after the block has ended.
                return command.program ==
                           WindowsHostEmulator::systemProgram(QStringLiteral("taskkill.exe")) &&
                       (*kills)++ == 0;
            },
            refused);
    } else {
        _host->adapters << WindowsHostEmulator::Adapter{
            QStringLiteral("VpnLindra"), QStringLiteral("VpnLindra Tunnel"), 30, {},
            QStringLiteral("Up"),        QStringLiteral("10.10.0.1/24")};
        _host->routes << WindowsHostEmulator::Route{QStringLiteral("0.0.0.0/1"), QStringLiteral("10.10.0.1"),
                                                    30, 0, 0};
    }
    testing::runToEnd(engine->disconnect());
    const QString log = diagLog();
    QCOMPARE(log.count(QStringLiteral(" ") + retryLine + QLatin1Char('\n')), 1);
    QVERIFY(log.contains(QStringLiteral(" rollback_completed reason=disconnect_guard\n")));
    // This matters in the row with the core, the next check in the row with the adapter and its
    // route; in the other row each holds from the start.
    QVERIFY(!_host->hasProcess(1234));
    QVERIFY(_host->routesTo(QStringLiteral("0.0.0.0/1")).isEmpty());
    // The second pass belongs to the same disconnect, so the user still sees a single status.
    QCOMPARE(_statuses.size(), 1);
    QCOMPARE(_statuses.first().state(), QStringLiteral("DISCONNECTED"));
}

void EngineOwnerTest::disconnectStopsTheWatchTimerBeforeItGoes() {
    auto engine = makeEngine();
    auto* timer = new QTimer(engine.get());
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // An interval of zero fires on every turn of the event loop, so a timer left running would
    // tick as soon as the disconnect waits for anything.
    timer->start(0);
    EngineTestAccess::setWatchTimer(*engine, timer);
    // Turns null when the timer is deleted, so the checks below can ask about it without touching
    // freed memory.
    const QPointer<QTimer> watch(timer);
    // Makes registry commands take time, so the disconnect really returns to the event loop and
    // gives the timer its chance.
    _host->regDelay = 20ms;
    // The coroutine starts at the call and runs to its first wait, so the checks that follow see
    // the engine in the middle of a disconnect.
    QCoro::Task<> disconnecting = engine->disconnect();
    // Right away, before anything the disconnect waits for: the timer can no longer fire.
    QVERIFY(!watch || !watch->isActive());
    const int ticksAtDisconnect = ticks;
    testing::runToEnd(std::move(disconnecting));
    QCOMPARE(ticks, ticksAtDisconnect);
    QVERIFY(!watch);
}

void EngineOwnerTest::engineDestroyedDuringAStopTouchesNothingMore() {
    // While the image path of our core is being read, the engine is destroyed. Nothing of it may
    // be read afterwards (AddressSanitizer sees a read of the freed engine), and nothing more is
    // done to the machine: no further command, no kill, no log line.
    auto engine = makeEngine();
    _host->processes << Process{1234, QStringLiteral("xray"), testing::runToEnd(engine->_xrayExe())};
    WindowsHostEmulator::Scripted slow;
    slow.delay = 300ms;
    // The emulator still gives its own answer after the delay, so the engine would learn that the
    // core is its own and would go on to kill it.
    slow.modelAnswers = true;
    _host->answer(QStringLiteral("image path"), slow);
    QCoro::Task<> stopping = engine->_stopOurXray(QStringLiteral("disconnect"));
    // No real count is -1, so the comparison below fails if the timer function did not run.
    qsizetype commandsAtDestruction = -1;
    QString logAtDestruction;
    // 100 ms lies inside the 300 ms the answer takes. The state is noted before the engine goes,
    // so anything its destructor did would show as a difference too.
    QTimer::singleShot(100ms, [&] {
        commandsAtDestruction = _host->commands.size();
        logAtDestruction = diagLog();
        engine.reset();
    });
    testing::runToEnd(std::move(stopping));
    // Gives calls still waiting in the event loop the time to run before the comparison.
    QTest::qWait(100);
    QVERIFY(!engine);
    QCOMPARE(_host->commands.last().knownAs, QStringLiteral("image path"));
    QCOMPARE(_host->commands.size(), commandsAtDestruction);
    QVERIFY(_host->hasProcess(1234));
    QCOMPARE(diagLog(), logAtDestruction);
    QVERIFY(!diagLog().contains(QStringLiteral("rollback_completed")));
}

void EngineOwnerTest::engineDestroyedDuringADisconnectIsNoSuccess() {
    // A registry answer takes 200 ms, so the 50 ms timer below destroys the engine while the
    // disconnect is still waiting.
    _host->regDelay = 200ms;
    auto engine = makeEngine();
    QCoro::Task<> disconnecting = engine->disconnect();
    QTimer::singleShot(50ms, [&] { engine.reset(); });
    QCOMPARE(testing::failureOf(std::move(disconnecting)),
             std::optional<QString>(QStringLiteral("Exception: Подключение прервано: VPN-движок закрыт.")));
    // An interrupted disconnect must not report DISCONNECTED, because nobody has checked that the
    // machine was put back.
    QVERIFY(_statuses.isEmpty());
}

// Provides the event loop that the coroutines and timers need, without a graphical session.
QTEST_GUILESS_MAIN(EngineOwnerTest)
#include "tst_engine_owner.moc"
