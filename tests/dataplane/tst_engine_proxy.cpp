/*
 * Checks how the engine cleans up the Windows system proxy, with an emulated registry in place of
 * the real one. Each test sets registry values and perhaps a backup file, runs an engine's
 * _setProxy or one of the static clean-up calls, and then reads back the values or the recorded
 * reg commands. Proxies on the engine's own local ports are removed or replaced by a backed-up
 * foreign one, while a foreign proxy that is in force stays. The actions share one lock and a
 * notification throttle that outlive a single engine, so init clears the throttle before each
 * test.
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "engine_test_access.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The two ways into the clean-up. Data rows hold them as int, which saves registering the enum
// with Qt's meta-type system.
enum class Operation { ClearIfPresent, SetProxy };

} // namespace

// The system proxy values: removing ours, restoring a backed-up foreign one, under one lock.
class EngineProxyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row too, so the registry values and the backup of one row do not reach
    // the next.
    void init();
    void ourProxyServer_data();
    void ourProxyServer();
    void registryQuery();
    void registryCommandsAreExact();
    void clearLeavesForeignProxyAlone();
    void setProxyKeepsTheUsersOwnProxy();
    void backupIsRestored_data();
    void backupIsRestored();
    void emptyOrMissingServerIsDeleted_data();
    void emptyOrMissingServerIsDeleted();
    void bypassListOfOursIsDeleted_data();
    void bypassListOfOursIsDeleted();
    void noBackupWithoutTheApplicationFolder();
    void backupReadsAnIntegerAndAnyText();
    void notificationScriptAndThrottle();
    void regThatCannotStartFailsAndReleasesLock();
    void hungRegReleasesTheLock();
    void actionsNeverInterleave();
    void staleProxyCleanupNeedsTheWindowsDataPlane();

private:
    // Call it after _host has been set, as the result holds a raw pointer to the current emulator.
    EnginePlatform platform();
    void writeBackup(const QByteArray& json);
    // Must match the place where the engine looks for its backup. The test without an application
    // folder compares the two.
    QString backupPath() const { return _home->filePath(QStringLiteral("vpnlindra_xray/proxy_backup.json")); }
    // Runs one operation to its end, so the checks after it see the final registry state.
    void run(Operation operation);

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QTemporaryDir> _temp;
    std::unique_ptr<WindowsHostEmulator> _host;
};

EnginePlatform EngineProxyTest::platform() {
    EnginePlatform platform;
    platform.runner = _host.get();
    // Switches the Windows behaviour on whatever system the tests run on. The registry commands go
    // to the emulator, so no real setting changes.
    platform.windowsDataPlane = true;
    platform.appSupportDirectory = [home = _home->path()] { return home; };
    platform.tempDirectory = [temp = _temp->path()] { return temp; };
    // The server and exit addresses differ, so the bypass list rows can show that each of them is
    // recognised on its own.
    platform.settings.VpnServerIp = QStringLiteral("198.51.100.7");
    platform.settings.ExpectedExitIp = QStringLiteral("203.0.113.20");
    return platform;
}

void EngineProxyTest::init() {
    _home = std::make_unique<QTemporaryDir>();
    _temp = std::make_unique<QTemporaryDir>();
    _host = std::make_unique<WindowsHostEmulator>();
    // The time of the last notification belongs to the process and not to an engine. Without this,
    // a test that starts soon after another could find its first notification suppressed.
    EngineTestAccess::forgetProxyNotification();
}

// Writes the bytes as given, so a test can also store broken JSON. The file is closed on return,
// before the engine reads it.
void EngineProxyTest::writeBackup(const QByteArray& json) {
    QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("vpnlindra_xray"))));
    QFile file(backupPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// The clearing is static and needs only a platform, while _setProxy needs an engine. That engine
// ignores statuses and lives until its task has ended.
void EngineProxyTest::run(Operation operation) {
    if (operation == Operation::ClearIfPresent) {
        testing::runToEnd(WindowsVpnEngine::_clearOurProxyIfPresent(platform()));
    } else {
        WindowsVpnEngine engine([](const AppVpnStatus&) {}, platform());
        testing::runToEnd(engine._setProxy());
    }
}

// Ours means the local host, by number or by name, with port 10808 or 10809. The match may sit
// inside a longer list such as http=...;https=..., and it respects letter case.
void EngineProxyTest::ourProxyServer_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("ours");
    QTest::newRow("per protocol") << QStringLiteral("http=127.0.0.1:10809;https=127.0.0.1:10809") << true;
    QTest::newRow("socks port") << QStringLiteral("socks=localhost:10808") << true;
    QTest::newRow("foreign port") << QStringLiteral("127.0.0.1:8080") << false;
    QTest::newRow("letter case counts") << QStringLiteral("LOCALHOST:10809") << false;
    QTest::newRow("empty") << QString() << false;
}

void EngineProxyTest::ourProxyServer() {
    QFETCH(QString, server);
    QFETCH(bool, ours);
    QCOMPARE(WindowsVpnEngine::_isOurProxyServer(server), ours);
    // An absent value is not ours, so a missing ProxyServer does not count as something to restore
    // over.
    QVERIFY(!WindowsVpnEngine::_isOurProxyServer(std::nullopt));
}

// The text value contains a blank and must come back whole, not cut at the first word. Names are
// found without regard to letter case, a DWORD of 1 comes back as "0x1" and a missing value gives
// no value.
void EngineProxyTest::registryQuery() {
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                    QStringLiteral("10.0.0.5:3128 extra"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    const EnginePlatform p = platform();
    QCOMPARE(testing::runToEnd(WindowsVpnEngine::_regQuery(p, QStringLiteral("ProxyServer"))),
             std::optional<QString>(QStringLiteral("10.0.0.5:3128 extra")));
    QCOMPARE(testing::runToEnd(WindowsVpnEngine::_regQuery(p, QStringLiteral("proxyenable"))),
             std::optional<QString>(QStringLiteral("0x1")));
    QCOMPARE(testing::runToEnd(WindowsVpnEngine::_regQuery(p, QStringLiteral("ProxyOverride"))),
             std::nullopt);
}

void EngineProxyTest::registryCommandsAreExact() {
    const EnginePlatform p = platform();
    testing::runToEnd(WindowsVpnEngine::_regSetDword(p, 1));
    // The empty text has to reach reg as an argument of its own after /d. If it were dropped, /f
    // would be taken for the data.
    testing::runToEnd(WindowsVpnEngine::_regSetSz(p, QStringLiteral("ProxyServer"), QString()));
    testing::runToEnd(WindowsVpnEngine::_regDelete(p, QStringLiteral("ProxyOverride")));
    const QString key = WindowsHostEmulator::kInternetSettingsKey;
    const QList<QStringList> expected{
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ProxyEnable"),
         QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("1"),
         QStringLiteral("/f")},
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer"),
         QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), QString(),
         QStringLiteral("/f")},
        {QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("ProxyOverride"),
         QStringLiteral("/f")}};
    QCOMPARE(_host->commands.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const CommandSpec& command = _host->commands[i].command;
        QCOMPARE(command.program, QStringLiteral("C:\\Windows\\System32\\reg.exe"));
        QCOMPARE(command.arguments, expected[i]);
        // Arguments go to the program directly, without a shell that could interpret characters in
        // them.
        QVERIFY(!command.runInShell);
        QCOMPARE(command.limit, std::optional<std::chrono::milliseconds>(5s));
    }
}

// The backup here is valid, yet it must not replace the proxy in force. One query of the server is
// enough to decide that, so it is the only command, and the backup file is kept.
void EngineProxyTest::clearLeavesForeignProxyAlone() {
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.9:8080"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    writeBackup(R"({"enable":1,"server":"10.0.0.5:3128"})");
    run(Operation::ClearIfPresent);
    QCOMPARE(_host->commands.size(), 1);
    QCOMPARE(_host->value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")),
             std::optional<QString>(QStringLiteral("10.0.0.9:8080")));
    QVERIFY(QFile::exists(backupPath()));
}

void EngineProxyTest::setProxyKeepsTheUsersOwnProxy() {
    // A company proxy of the user's, with no backup anywhere: switching it off would lose it.
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.9:8080"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    // Despite its name, _setProxy puts no proxy of ours in place here. It may take ours away or
    // restore a backup, and with a foreign proxy in force it leaves both values as they are.
    run(Operation::SetProxy);
    QCOMPARE(_host->value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")),
             std::optional<QString>(QStringLiteral("10.0.0.9:8080")));
}

// The columns are the operation, the backup text and the two values expected afterwards. A null
// server means that the value is deleted, which goes with an enable of 0.
void EngineProxyTest::backupIsRestored_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("enable");
    QTest::newRow("clear, foreign backup")
        << int(Operation::ClearIfPresent) << QByteArray(R"({"enable":1,"server":"10.0.0.5:3128"})")
        << QStringLiteral("10.0.0.5:3128") << QStringLiteral("1");
    QTest::newRow("set, foreign backup")
        << int(Operation::SetProxy) << QByteArray(R"({"enable":1,"server":"10.0.0.5:3128"})")
        << QStringLiteral("10.0.0.5:3128") << QStringLiteral("1");
    QTest::newRow("enable 1.0 counts as 1")
        << int(Operation::SetProxy) << QByteArray(R"({"enable":1.0,"server":"10.0.0.5:3128"})")
        << QStringLiteral("10.0.0.5:3128") << QStringLiteral("1");
    // Restoring this one would point Windows at a local port of ours again. It is treated like no
    // backup: the proxy is switched off and the server deleted.
    QTest::newRow("backup of ours is not restored")
        << int(Operation::ClearIfPresent) << QByteArray(R"({"enable":1,"server":"127.0.0.1:10808"})")
        << QString() << QStringLiteral("0");
    QTest::newRow("disabled backup") << int(Operation::SetProxy)
                                     << QByteArray(R"({"enable":0,"server":"10.0.0.5:3128"})") << QString()
                                     << QStringLiteral("0");
    // Unreadable JSON must not stop the clean-up. It counts as no backup, and the proxy is
    // switched off.
    QTest::newRow("corrupt backup") << int(Operation::SetProxy) << QByteArray("{not json") << QString()
                                    << QStringLiteral("0");
}

void EngineProxyTest::backupIsRestored() {
    QFETCH(int, operation);
    QFETCH(QByteArray, backup);
    QFETCH(QString, server);
    QFETCH(QString, enable);
    // Each row starts with our own proxy switched on, the condition under which a backup is
    // considered at all.
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                    QStringLiteral("127.0.0.1:10809"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    writeBackup(backup);
    run(Operation(operation));
    // Tests for null and not for empty, since null is the rows' sign for a deleted value.
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")),
             server.isNull() ? std::nullopt : std::optional<QString>(server));
    QCOMPARE(_host->value(QStringLiteral("ProxyEnable")), std::optional<QString>(enable));
    // The backup is used up in each row, even when it was disabled, corrupt or ours, so that it
    // cannot be applied again on a later run.
    QVERIFY(!QFile::exists(backupPath()));
}

void EngineProxyTest::emptyOrMissingServerIsDeleted_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("empty value") << true;
    QTest::newRow("missing value") << false;
}

void EngineProxyTest::emptyOrMissingServerIsDeleted() {
    QFETCH(bool, present);
    // The value consists of two blanks, so the first row also shows that blank text counts as
    // empty.
    if (present)
        _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("  "));
    run(Operation::SetProxy);
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")), std::nullopt);
    const QStringList lines = _host->commandLines();
    const QString key = WindowsHostEmulator::kInternetSettingsKey;
    // Arguments are joined with single blanks, so the empty one after /d shows as two blanks in
    // the line. Closing that gap would make the search fail.
    const qsizetype setEmpty = lines.indexOf(
        QStringLiteral("C:\\Windows\\System32\\reg.exe add %1 /v ProxyServer /t REG_SZ /d  /f").arg(key));
    const qsizetype deleted =
        lines.indexOf(QStringLiteral("C:\\Windows\\System32\\reg.exe delete %1 /v ProxyServer /f").arg(key));
    QVERIFY(setEmpty >= 0);
    // The value is first set to empty and then deleted, in that order. The other way round, the
    // last command would create an empty value again.
    QVERIFY(deleted > setEmpty);
}

// Only our own entries leave the list, and the others keep their order and text. When nothing
// remains, the value is deleted instead of being left empty.
void EngineProxyTest::bypassListOfOursIsDeleted_data() {
    QTest::addColumn<QString>("bypass");
    // The list afterwards; null: deleted.
    QTest::addColumn<QString>("after");
    QTest::newRow("server address among others")
        << QStringLiteral("*.local;198.51.100.7;<local>") << QStringLiteral("*.local;<local>");
    QTest::newRow("exit address alone") << QStringLiteral("203.0.113.20") << QString();
    // The blanks around an entry are ignored when it is compared, so both entries go and the list
    // is empty.
    QTest::newRow("both, with blanks") << QStringLiteral(" 203.0.113.20 ;198.51.100.7") << QString();
    QTest::newRow("foreign") << QStringLiteral("*.corp;<local>") << QStringLiteral("*.corp;<local>");
    QTest::newRow("addresses that only contain ours") << QStringLiteral("198.51.100.70;10.203.0.113.201")
                                                      << QStringLiteral("198.51.100.70;10.203.0.113.201");
}

void EngineProxyTest::bypassListOfOursIsDeleted() {
    QFETCH(QString, bypass);
    QFETCH(QString, after);
    _host->setValue(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"), bypass);
    run(Operation::SetProxy);
    QCOMPARE(_host->value(QStringLiteral("ProxyOverride")),
             after.isNull() ? std::nullopt : std::optional<QString>(after));
}

void EngineProxyTest::noBackupWithoutTheApplicationFolder() {
    // A backup planted in the temporary folder by another program, while the application's folder
    // cannot be made: nothing is read from the temporary folder, and nothing is restored.
    QFile planted(_temp->filePath(QStringLiteral("vpnlindra_proxy_backup.json")));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write(R"({"enable":1,"server":"10.6.6.6:8080"})");
    planted.close();
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                    QStringLiteral("127.0.0.1:10809"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    EnginePlatform p = platform();
    // An empty path means there is no application folder. _backupFile then gives no path, and
    // reading the backup gives a disabled one.
    p.appSupportDirectory = [] { return QString(); };
    QCOMPARE(WindowsVpnEngine::_backupFile(p), std::nullopt);
    QCOMPARE(WindowsVpnEngine::_readProxyBackup(p).enable, qint64(0));
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    testing::runToEnd(engine._setProxy());
    QCOMPARE(_host->value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("0")));
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")), std::nullopt);
    QVERIFY(planted.exists());
    QCOMPARE(WindowsVpnEngine::_backupFile(platform()), std::optional<QString>(backupPath()));
}

// The server is a JSON number here, and it is read as the text "42" instead of making the whole
// backup invalid.
void EngineProxyTest::backupReadsAnIntegerAndAnyText() {
    writeBackup(R"({"enable":1,"server":42})");
    const ProxyBackup backup = WindowsVpnEngine::_readProxyBackup(platform());
    QCOMPARE(backup.enable, qint64(1));
    QCOMPARE(backup.server, std::optional<QString>(QStringLiteral("42")));
}

// The first call runs the script and the second falls within the throttle, which makes one run.
// The two forced calls pass the throttle, so the count rises to three.
void EngineProxyTest::notificationScriptAndThrottle() {
    const EnginePlatform p = platform();
    testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(p));
    testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(p));
    QCOMPARE(_host->notificationRuns(), 1);
    testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(p, true));
    testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(p, true));
    QCOMPARE(_host->notificationRuns(), 3);

    // The script goes inline as UTF-16LE in Base64, after the line that confines the modules; no
    // script file is left where another program could replace it.
    const QString expected = QStringLiteral(
        "$env:PSModulePath = Join-Path $PSHOME 'Modules'\n"
        "if (-not ([System.Management.Automation.PSTypeName]'WinInet').Type) {\n"
        "  Add-Type -TypeDefinition @\"\n"
        "using System;\n"
        "using System.Runtime.InteropServices;\n"
        "public class WinInet {\n"
        "  [DllImport(\"wininet.dll\", SetLastError=true)]\n"
        "  public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr lpBuffer, "
        "int dwBufferLength);\n"
        "}\n"
        "\"@\n"
        "}\n"
        "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)\n"
        "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)\n");
    // Builds the expected encoding independently of the engine, with the low byte first: the
    // leading $ is 0x24 and becomes the bytes 24 00.
    QByteArray utf16le;
    for (const QChar c : expected)
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    const CommandSpec& command = _host->commands.first().command;
    QCOMPARE(command.program,
             QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    QCOMPARE(command.arguments, (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-EncodedCommand"),
                                             QString::fromLatin1(utf16le.toBase64())}));
    QCOMPARE(command.limit, std::optional<std::chrono::milliseconds>(4s));
    QCOMPARE(_host->commands.first().scriptText, expected);
    QCOMPARE(QDir(_temp->path()).entryList(QDir::Files), QStringList());

    // After the throttle has passed, an unforced notification runs again.
    EnginePlatform quick = p;
    // The default throttle would make the test slow, so it is cut to 50 ms. Waiting 80 ms since
    // the last forced run is then enough for a plain call to count as due.
    quick.timings.proxyNotifyThrottle = 50ms;
    QTest::qWait(80);
    testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(quick));
    QCOMPARE(_host->notificationRuns(), 4);
}

void EngineProxyTest::regThatCannotStartFailsAndReleasesLock() {
    WindowsHostEmulator::Scripted missing;
    missing.cannotStart = true;
    _host->answer(QStringLiteral("reg"), missing);
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, platform());
    // A reg that cannot start must surface as an error from _setProxy, because the proxy may still
    // be set.
    QVERIFY_THROWS_EXCEPTION(AppError, testing::runToEnd(engine._setProxy()));
    // The query sees no value and the clearing does nothing more, so it completes.
    testing::runToEnd(WindowsVpnEngine::clearStaleSystemProxy(platform()), 2s);
}

void EngineProxyTest::hungRegReleasesTheLock() {
    // Every reg hangs far past its limit: each run gives up at the limit, so the proxy lock is
    // released and the next action gets it.
    WindowsHostEmulator::Scripted hung;
    // The delay is 30 seconds and the limit 50 ms, so a run that ignored its limit would break the
    // five-second bound at once.
    hung.delay = 30s;
    _host->answer(QStringLiteral("reg"), hung);
    EnginePlatform p = platform();
    p.timings.regLimit = 50ms;
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    QElapsedTimer clock;
    clock.start();
    // A timeout, unlike a reg that cannot start, does not make the action throw. It goes on to its
    // next command and gives up the lock at its end.
    testing::runToEnd(engine._setProxy(), 5s);
    testing::runToEnd(WindowsVpnEngine::clearStaleSystemProxy(p), 5s);
    QVERIFY(clock.elapsed() < 5000);
    for (const WindowsHostEmulator::Recorded& recorded : _host->commandsKnownAs(QStringLiteral("reg")))
        QCOMPARE(recorded.command.limit, std::optional<std::chrono::milliseconds>(50ms));
}

void EngineProxyTest::actionsNeverInterleave() {
    // Both halves of the test must start from the same state, so the emulator, the values and the
    // throttle are all reset. A notification remembered from the first half would change the
    // second half's command list.
    const auto prepare = [this] {
        _host = std::make_unique<WindowsHostEmulator>();
        _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                        QStringLiteral("127.0.0.1:10809"));
        _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
        // The short delay makes each reg command suspend its action. Without the lock, the other
        // action would get its turn there and mix its commands in.
        _host->regDelay = 5ms;
        EngineTestAccess::forgetProxyNotification();
    };
    // The reference list: the two actions strictly one after the other, each waited for.
    prepare();
    run(Operation::SetProxy);
    run(Operation::ClearIfPresent);
    const QStringList oneAfterTheOther = _host->commandLines();

    prepare();
    // Created after prepare, since platform() takes the address of the emulator that prepare has
    // just replaced.
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, platform());
    // QCoro tasks start when called, so both actions are under way before either is waited for.
    // The second has to queue for the lock until the first has finished.
    auto first = engine._setProxy();
    auto second = WindowsVpnEngine::clearStaleSystemProxy(platform());
    testing::runToEnd(std::move(first));
    testing::runToEnd(std::move(second));
    // Equal lists show more than the absence of mixing: the action that asked first also ran
    // first.
    QCOMPARE(_host->commandLines(), oneAfterTheOther);
}

// Off Windows there is no registry to clean: the start's clean-up runs no command at all.
void EngineProxyTest::staleProxyCleanupNeedsTheWindowsDataPlane() {
    _host->setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                    QStringLiteral("127.0.0.1:10809"));
    _host->setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    EnginePlatform elsewhere = platform();
    // Only this flag differs from the second half of the test, so it alone decides whether
    // commands run.
    elsewhere.windowsDataPlane = false;
    testing::runToEnd(WindowsVpnEngine::clearStaleSystemProxy(elsewhere), 2s);
    QVERIFY(_host->commands.isEmpty());

    // The same machine with the data plane: the stale proxy goes.
    testing::runToEnd(WindowsVpnEngine::clearStaleSystemProxy(platform()), 2s);
    QCOMPARE(_host->value(QStringLiteral("ProxyServer")), std::optional<QString>());
    QCOMPARE(_host->value(QStringLiteral("ProxyEnable")), std::optional<QString>(QStringLiteral("0")));
}

// Runs the slots under a QCoreApplication, whose event loop drives the emulator's delays. The moc
// output follows because the test class is defined in this source file.
QTEST_GUILESS_MAIN(EngineProxyTest)
#include "tst_engine_proxy.moc"
