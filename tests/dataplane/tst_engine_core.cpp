/*
 * Tests the Windows VPN engine's groundwork: status reports, the working folder, the diagnostic
 * log, timed commands and port probes, along with the core error-log reader and path joining.
 * Tests that need an engine get it from makeEngine, which wires in a recording command runner, a
 * status list and a folder callback chosen by the test. The engine's asynchronous methods are
 * driven to completion by testing::runToEnd, so the checks after such a call see its finished
 * effects. Qt Test calls init before each test function and data row, which keeps recorded data
 * and files on disk from leaking between cases.
 */
#include "common/paths.h"
#include "dataplane/error_log.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "engine_test_access.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Records the commands it is given and answers each with a fixed result.
class RecordingRunner final : public CommandRunner {
public:
    QList<CommandSpec> commands;
    // Takes the command by value and finishes without suspending, so no process starts and no time
    // limit can expire. A test that passes this runner checks two things: the recorded command,
    // and that the text "out" comes back unchanged.
    QCoro::Task<ProcessResult> run(CommandSpec command) override {
        commands.append(command);
        co_return ProcessResult{0, QStringLiteral("out"), QString()};
    }
};

// Builds a time point from a local wall-clock second plus microseconds. The sum is done in whole
// microseconds: with micros = 123456, ms * 1000 ends at the full second and the result lies
// 0.123456 s past it. Using local time keeps the expected text the same in whatever zone the test
// runs.
std::chrono::system_clock::time_point localTime(QDate date, QTime time, int micros) {
    const qint64 ms = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
    return std::chrono::system_clock::time_point(std::chrono::microseconds(ms * 1000 + micros));
}

} // namespace

class EngineCoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test recognises this slot by its name and runs it as setup, not as a test.
    void init();
    void emitCarriesModeAndClearsItOnDisconnect();
    void dirIsCreatedOnceAndNeverAgain();
    void dirFailureReachesCaller();
    // A slot ending in _data fills the table for the test of the same name, which then runs once
    // per row.
    void pathJoins_data();
    void pathJoins();
    void diagLineFormat_data();
    void diagLineFormat();
    void diagAppendsFlushedLinesAndEchoes();
    void diagEchoesWhenDirectoryCannotBeCreated();
    void diagLogIsCappedAndRotated();
    void elevatedWritesNeverFollowALink();
    void errorLogNewestLines_data();
    void errorLogNewestLines();
    void runTimedPassesLimitWithoutShell();
    void portOpenLeavesNoConnection();
    void portOpenClosedPort();
    void waitPortClosedPort();
    void waitPortOpensLate();

private:
    std::unique_ptr<WindowsVpnEngine> makeEngine(std::function<QString()> appSupport,
                                                 EngineTimings timings = {});

    // The engine is given a pointer to this runner, and its status callback captures the fixture.
    // Both must therefore outlive the engine, which holds because engines are locals of the test
    // functions.
    RecordingRunner _runner;
    QList<AppVpnStatus> _statuses;
    // Recreated by init. Replacing the pointer destroys the previous QTemporaryDir, which deletes
    // its folder and whatever the last case left there.
    std::unique_ptr<QTemporaryDir> _home;
};

// The folder arrives as a callback, not a string, so a test can count how often it is asked for or
// make it return an unusable path. Statuses are appended to _statuses in the order they are
// emitted.
std::unique_ptr<WindowsVpnEngine> EngineCoreTest::makeEngine(std::function<QString()> appSupport,
                                                             EngineTimings timings) {
    EnginePlatform platform;
    platform.runner = &_runner;
    platform.appSupportDirectory = std::move(appSupport);
    platform.timings = timings;
    return std::make_unique<WindowsVpnEngine>(
        [this](const AppVpnStatus& status) { _statuses.append(status); }, platform);
}

void EngineCoreTest::init() {
    _statuses.clear();
    _runner.commands.clear();
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
}

void EngineCoreTest::emitCarriesModeAndClearsItOnDisconnect() {
    auto engine = makeEngine([this] { return _home->path(); });
    EngineTestAccess::setMode(*engine, QStringLiteral("tun"));
    engine->_emit(QStringLiteral("CONNECTED"));
    engine->_emit(QStringLiteral("DISCONNECTED"));
    QCOMPARE(_statuses.size(), 2);
    QCOMPARE(_statuses[0].state(), QStringLiteral("CONNECTED"));
    QCOMPARE(_statuses[0].mode(), QStringLiteral("tun"));
    // Only the mode has been set on this engine, so the duration reads zero and the counters add
    // up to nothing.
    QCOMPARE(_statuses[0].duration(), QStringLiteral("00:00:00"));
    QCOMPARE(_statuses[0].counter1() + _statuses[0].counter4(), qint64(0));
    QCOMPARE(_statuses[1].state(), QStringLiteral("DISCONNECTED"));
    // The disconnect report already carries an empty mode, and the engine's own mode is empty
    // afterwards, so a later status cannot show the old one.
    QCOMPARE(_statuses[1].mode(), QString());
    QCOMPARE(engine->mode(), QString());
}

void EngineCoreTest::dirIsCreatedOnceAndNeverAgain() {
    int resolutions = 0;
    // Neither "deep" nor "app support" exists yet, so the missing parents have to be created too.
    // The space checks that such a path works unquoted.
    QString base = _home->filePath(QStringLiteral("deep/app support"));
    auto engine = makeEngine([&] {
        ++resolutions;
        return base;
    });
    const QString dir = testing::runToEnd(engine->_dir());
    // Qt hands out the base with forward slashes, while the engine returns native separators,
    // hence the conversion before comparing.
    QCOMPARE(dir, QDir::toNativeSeparators(base) + QDir::separator() + QStringLiteral("vpnlindra_xray"));
    QVERIFY(QDir(dir).exists());
    QCOMPARE(testing::runToEnd(engine->_xrayExe()), dir + QDir::separator() + QStringLiteral("xray.exe"));
    QCOMPARE(testing::runToEnd(engine->_pidFile()), dir + QDir::separator() + QStringLiteral("xray.pid"));
    QCOMPARE(testing::runToEnd(engine->_sessionOwnerFile()),
             dir + QDir::separator() + QStringLiteral("session_owner.json"));

    // With the folder deleted behind the engine's back, a second request still returns the same
    // path and does not recreate it. The answer is remembered from the first call, so code using
    // it cannot assume the folder is still there.
    QVERIFY(QDir(dir).removeRecursively());
    QCOMPARE(testing::runToEnd(engine->_dir()), dir);
    QVERIFY(!QDir(dir).exists());
    // Five requests in total, two direct and three through the file-path methods, lead to one call
    // of the callback.
    QCOMPARE(resolutions, 1);
}

void EngineCoreTest::dirFailureReachesCaller() {
    // A plain file stands where the base folder should be, so no subfolder can be created beneath
    // it.
    QFile blocker(_home->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto engine = makeEngine([&] { return blocker.fileName(); });
    QVERIFY_THROWS_EXCEPTION(AppError, testing::runToEnd(engine->_dir()));
    // An empty answer means the support folder is unknown. It must raise the same error instead of
    // leading to a path relative to the current directory.
    auto unknown = makeEngine([] { return QString(); });
    QVERIFY_THROWS_EXCEPTION(AppError, testing::runToEnd(unknown->_dir()));
}

void EngineCoreTest::diagLineFormat_data() {
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("line");
    // The fraction has three digits when the microseconds are a whole number of milliseconds and
    // six otherwise: 123000 gives .123 and 0 gives .000, but 1 gives .000001.
    QTest::newRow("microseconds") << 123456
                                  << QStringLiteral(
                                         "2025-03-01T10:15:42.123456 pid=4242 stage=CONNECT_BEGIN");
    QTest::newRow("whole milliseconds")
        << 123000 << QStringLiteral("2025-03-01T10:15:42.123 pid=4242 stage=CONNECT_BEGIN");
    QTest::newRow("one microsecond") << 1
                                     << QStringLiteral(
                                            "2025-03-01T10:15:42.000001 pid=4242 stage=CONNECT_BEGIN");
    QTest::newRow("whole second") << 0
                                  << QStringLiteral("2025-03-01T10:15:42.000 pid=4242 stage=CONNECT_BEGIN");
}

void EngineCoreTest::diagLineFormat() {
    QFETCH(int, micros);
    QFETCH(QString, line);
    const auto when = localTime(QDate(2025, 3, 1), QTime(10, 15, 42), micros);
    QCOMPARE(WindowsVpnEngine::diagLine(when, 4242, QStringLiteral("stage=CONNECT_BEGIN")), line);
}

void EngineCoreTest::diagAppendsFlushedLinesAndEchoes() {
    auto engine = makeEngine([this] { return _home->path(); });
    testing::StdoutCapture capture;
    testing::runToEnd(engine->_diag(QStringLiteral("stage=CONNECT_BEGIN")));
    // Non-ASCII text checks that both the echo and the file are written as UTF-8.
    testing::runToEnd(engine->_diag(QStringLiteral("rollback_started reason=Ошибка")));
    // The echo has a fixed prefix but no time or process id; those go into the file alone.
    QCOMPARE(capture.text(),
             QStringLiteral("VPN_DIAG stage=CONNECT_BEGIN\nVPN_DIAG rollback_started reason=Ошибка\n"));

    // The engine is still alive here, so the lines are found only if each _diag call has pushed
    // its text out to the file.
    QFile log(_home->filePath(QStringLiteral("vpnlindra_xray/diag.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    // Two newline-terminated lines split into three parts, the last being the empty string after
    // the final newline.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QString());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // Group 1 is the optional microsecond part and group 2 the message. A line that does not match
    // yields an empty capture, so the comparisons below check the prefix as well.
    const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? pid=%1 (.*)$)").arg(pid));
    QCOMPARE(form.match(lines[0]).captured(2), QStringLiteral("stage=CONNECT_BEGIN"));
    QCOMPARE(form.match(lines[1]).captured(2), QStringLiteral("rollback_started reason=Ошибка"));
}

void EngineCoreTest::diagLogIsCappedAndRotated() {
    auto engine = makeEngine([this] { return _home->path(); });
    // This first line makes the engine create the folder, without which fill could not open the
    // log.
    testing::runToEnd(engine->_diag(QStringLiteral("stage=CONNECT_BEGIN")));
    QFile log(_home->filePath(QStringLiteral("vpnlindra_xray/diag.log")));
    QFile previous(_home->filePath(QStringLiteral("vpnlindra_xray/diag.log.1")));
    // Replaces the log with exactly the given number of bytes and no newline, so any newline found
    // later was written by the engine.
    const auto fill = [&log](qint64 size) {
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(log.write(QByteArray(size, 'a')), size);
        log.close();
    };
    const auto read = [](QFile& file) {
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("missing");
    };

    // A line that still fits is appended.
    fill(WindowsVpnEngine::kDiagLogLimit - 200);
    testing::runToEnd(engine->_diag(QStringLiteral("stage=ENSURE_XRAY")));
    QVERIFY(log.size() <= WindowsVpnEngine::kDiagLogLimit);
    QVERIFY(!previous.exists());

    // One that would pass the limit moves the log aside and starts a new one; the log before the
    // last is dropped.
    fill(WindowsVpnEngine::kDiagLogLimit - 10);
    // Plants an earlier rotated log of 5 bytes. The size check after the next call tells the two
    // apart: limit - 10 bytes means the full log took its place.
    QVERIFY(previous.open(QIODevice::WriteOnly) && previous.write("older") == 5);
    previous.close();
    // Ten bytes are left, fewer than the timestamp alone needs, so this line must trigger the
    // rotation.
    testing::runToEnd(engine->_diag(QStringLiteral("stage=KILL_ORPHANS")));
    QCOMPARE(previous.size(), WindowsVpnEngine::kDiagLogLimit - 10);
    const QString fresh = read(log);
    // A single newline together with the expected ending shows that the new log holds just this
    // line and none of the filler.
    QVERIFY2(fresh.endsWith(QStringLiteral(" stage=KILL_ORPHANS\n")) && fresh.count(QLatin1Char('\n')) == 1,
             qPrintable(fresh));
    log.close();
}

void EngineCoreTest::elevatedWritesNeverFollowALink() {
    // Files another program wants the elevated engine to write: a link in place of the working
    // folder, and one in place of the diagnostic log.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString planted = elsewhere.filePath(QStringLiteral("system.ini"));
    QFile target(planted);
    QVERIFY(target.open(QIODevice::WriteOnly) && target.write("untouched") == 9);
    target.close();
    const QString dir = _home->filePath(QStringLiteral("vpnlindra_xray"));
    QVERIFY(QFile::link(elsewhere.path(), dir));
    auto engine = makeEngine([this] { return _home->path(); });
    // The path stays the same, but the link there must have given way to a real folder.
    QCOMPARE(testing::runToEnd(engine->_dir()), dir);
    QVERIFY(!QFileInfo(dir).isSymbolicLink() && QFileInfo(dir).isDir());
    // Removing the link must not reach through it and delete what the linked folder contains.
    QVERIFY(QFile::exists(planted));

    const QString log = QDir(dir).filePath(QStringLiteral("diag.log"));
    // The second link is placed only now, because the folder it belongs in has just been made by
    // the engine.
    QVERIFY(QFile::link(planted, log));
    testing::runToEnd(engine->_diag(QStringLiteral("stage=CONNECT_BEGIN")));
    QVERIFY(!QFileInfo(log).isSymbolicLink());
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().endsWith(" stage=CONNECT_BEGIN\n"));
    // The line went into a new regular file at the log's path, while the file the link pointed to
    // keeps its bytes.
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("untouched"));
}

// What a failure text shows of the core's error log: the newest lines, newest first, read from the
// log's end only, so that a log grown large neither fills memory nor shows a line cut in two.
void EngineCoreTest::errorLogNewestLines_data() {
    // The optional separates a missing log from one that exists but holds nothing worth showing.
    QTest::addColumn<std::optional<QByteArray>>("log");
    QTest::addColumn<QString>("shown");
    // At 1024 bytes over the tail limit, this line can never fit whole into the part that is read.
    const QByteArray longLine(error_log::kTailLimit + 1024, 'y');
    QTest::newRow("no log") << std::optional<QByteArray>() << QString();
    QTest::newRow("blank log") << std::optional<QByteArray>("\n  \n") << QString();
    QTest::newRow("three lines") << std::optional<QByteArray>("a\nb\nc\n") << QStringLiteral("c | b | a");
    QTest::newRow("six newest of eight")
        << std::optional<QByteArray>("1\n2\n3\n4\n5\n6\n7\n8") << QStringLiteral("8 | 7 | 6 | 5 | 4 | 3");
    // The tail begins somewhere inside the long line. That remainder is dropped as incomplete and
    // "first" lies before the tail, which leaves "last".
    QTest::newRow("only the end of a large log")
        << std::optional<QByteArray>("first\n" + longLine + "\nlast\n") << QStringLiteral("last");
    // Here the whole tail is a piece of one cut line, so nothing is shown.
    QTest::newRow("one line longer than the tail") << std::optional<QByteArray>(longLine) << QString();
}

void EngineCoreTest::errorLogNewestLines() {
    QFETCH(std::optional<QByteArray>, log);
    const QString path = QDir(_home->path()).filePath(QStringLiteral("error.log"));
    // Without a value no file is created and the reader gets a path that does not exist. Otherwise
    // the file closes at the end of this block, so its content is on disk before it is read.
    if (log) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(*log), log->size());
    }
    QTEST(error_log::newestLines(path), "shown");
}

void EngineCoreTest::diagEchoesWhenDirectoryCannotBeCreated() {
    QFile blocker(_home->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto engine = makeEngine([&] { return blocker.fileName(); });
    testing::StdoutCapture capture;
    // The same blocked folder makes _dir throw, yet _diag must finish normally and still echo, so
    // that logging trouble does not interrupt the operation being logged.
    testing::runToEnd(engine->_diag(QStringLiteral("stage=ENSURE_XRAY")));
    QCOMPARE(capture.text(), QStringLiteral("VPN_DIAG stage=ENSURE_XRAY\n"));
}

void EngineCoreTest::runTimedPassesLimitWithoutShell() {
    const QStringList arguments{QStringLiteral("-ano")};
    const ProcessResult result = testing::runToEnd(WindowsVpnEngine::_runTimed(
        _runner, QStringLiteral("C:\\Windows\\System32\\netstat.exe"), arguments, 4s));
    QCOMPARE(result.stdOut, QStringLiteral("out"));
    QCOMPARE(_runner.commands.size(), 1);
    const CommandSpec& command = _runner.commands.first();
    QCOMPARE(command.program, QStringLiteral("C:\\Windows\\System32\\netstat.exe"));
    QCOMPARE(command.arguments, arguments);
    QVERIFY(!command.runInShell);
    QVERIFY(command.limit.has_value());
    // The limit is held in milliseconds, so 4s arrives as 4000.
    QCOMPARE(command.limit->count(), 4000);
}

void EngineCoreTest::portOpenLeavesNoConnection() {
    QTcpServer server;
    // With no port given, the system picks a free one, which avoids clashes with other programs.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto engine = makeEngine([this] { return _home->path(); });
    QVERIFY(testing::runToEnd(engine->_portOpen(server.serverPort())));
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* accepted = server.nextPendingConnection();
    // The accepted side becomes unconnected once the probe has closed its own end. A probe that
    // kept its socket open would fail here after a second.
    QTRY_COMPARE_WITH_TIMEOUT(accepted->state(), QAbstractSocket::UnconnectedState, 1000);
}

void EngineCoreTest::portOpenClosedPort() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Listening and then closing yields a port number that was free a moment ago and now has no
    // listener.
    const quint16 port = server.serverPort();
    server.close();
    auto engine = makeEngine([this] { return _home->path(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!testing::runToEnd(engine->_portOpen(port)));
    // This engine uses the default timings, so the bound also guards against a default connect
    // limit that is too long.
    QVERIFY(clock.elapsed() < 400);
}

void EngineCoreTest::waitPortClosedPort() {
    EngineTimings timings;
    timings.portConnectLimit = 100ms;
    timings.portRetryPause = 60ms;
    auto engine = makeEngine([this] { return _home->path(); }, timings);
    QElapsedTimer clock;
    clock.start();
    // _waitPort takes the number of attempts, not a port; it probes the engine's own. Nothing may
    // be listening there on the test machine, or this check fails.
    QVERIFY(!testing::runToEnd(engine->_waitPort(4)));
    // Every attempt, the last included, is followed by its pause.
    QVERIFY2(clock.elapsed() >= qint64{4} * 60, qPrintable(QString::number(clock.elapsed())));
    // At worst each attempt uses its full connect limit and its pause: 4 x 160 = 640 ms, plus 300
    // ms of slack for a slow machine.
    QVERIFY(clock.elapsed() < qint64{4} * (100 + 60) + 300);
}

void EngineCoreTest::waitPortOpensLate() {
    EngineTimings timings;
    timings.portConnectLimit = 100ms;
    timings.portRetryPause = 60ms;
    auto engine = makeEngine([this] { return _home->path(); }, timings);
    QTcpServer server;
    // The listener appears while runToEnd is waiting, as the timer fires from the event loop. Port
    // 10809 is fixed because it has to match the one _waitPort probes, so it must be free when the
    // test runs.
    QTimer::singleShot(300, &server, [&server] { QVERIFY(server.listen(QHostAddress::LocalHost, 10809)); });
    QElapsedTimer clock;
    clock.start();
    // One round takes at most 160 ms, so after the opening at about 300 ms success is due by
    // roughly 460 ms, well inside the bound below.
    QVERIFY(testing::runToEnd(engine->_waitPort(40)));
    QVERIFY(clock.elapsed() >= 300);
    // Well before the attempts would run out (40 x 160 ms): the first attempt after the opening succeeds.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void EngineCoreTest::pathJoins_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("joined");
    // The style is stored in the table as an int and cast back to PathStyle in pathJoins.
    const int windows = int(PathStyle::Windows);
    const int posix = int(PathStyle::Posix);
    QTest::newRow("windows application support")
        << windows << QStringLiteral("C:\\Users\\Anna\\AppData\\Roaming\\com.vpnlindra")
        << QStringLiteral("vpnlindra_xray")
        << QStringLiteral("C:\\Users\\Anna\\AppData\\Roaming\\com.vpnlindra\\vpnlindra_xray");
    QTest::newRow("windows, forward slashes become backslashes")
        << windows << QStringLiteral("C:/Users/Анна/AppData") << QStringLiteral("xray.exe")
        << QStringLiteral("C:\\Users\\Анна\\AppData\\xray.exe");
    // The directory ends in two backslashes, and both are reduced to the single separator before
    // the name.
    QTest::newRow("windows, one separator after a trailing one")
        << windows << QStringLiteral("C:\\data\\\\") << QStringLiteral("diag.log")
        << QStringLiteral("C:\\data\\diag.log");
    // The root's own backslash serves as the separator, so none is added.
    QTest::newRow("windows drive root")
        << windows << QStringLiteral("C:\\") << QStringLiteral("vpnlindra_xray")
        << QStringLiteral("C:\\vpnlindra_xray");
    // Only trailing separators are collapsed; the leading pair that marks a network share must
    // survive.
    QTest::newRow("windows share") << windows << QStringLiteral("\\\\server\\share")
                                   << QStringLiteral("x.json") << QStringLiteral("\\\\server\\share\\x.json");
    QTest::newRow("windows path with a quote")
        << windows << QStringLiteral("C:\\Users\\O'Neil") << QStringLiteral("xray.pid")
        << QStringLiteral("C:\\Users\\O'Neil\\xray.pid");
    QTest::newRow("posix") << posix << QStringLiteral("/home/anna/.local/share/vpn")
                           << QStringLiteral("vpnlindra_xray")
                           << QStringLiteral("/home/anna/.local/share/vpn/vpnlindra_xray");
    QTest::newRow("posix root") << posix << QStringLiteral("/") << QStringLiteral("x")
                                << QStringLiteral("/x");
    // On POSIX a backslash is an ordinary character in a file name, so it is not converted, while
    // the trailing slash is still not doubled.
    QTest::newRow("posix keeps a backslash in a name")
        << posix << QStringLiteral("/tmp/a\\b/") << QStringLiteral("x") << QStringLiteral("/tmp/a\\b/x");
}

void EngineCoreTest::pathJoins() {
    QFETCH(int, style);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    QFETCH(QString, joined);
    QCOMPARE(joinPath(directory, name, PathStyle(style)), joined);
    // Without a style the platform's own is used.
    QCOMPARE(joinPath(directory, name), joinPath(directory, name, nativePathStyle()));
}

// Runs the tests under a QCoreApplication, which supplies the event loop that the sockets and
// timers need without requiring a display. The .moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(EngineCoreTest)
#include "tst_engine_core.moc"
