/*
 * Runs single engine operations against an emulated Windows host and compares the commands
 * recorded there, in order, with independently kept texts. A data row supplies an operation name;
 * everyCommandIsExact picks the engine call by that name and expectedFor picks the expected
 * commands by the same name, so the strings must agree in all three places. Both sides pass
 * through describe, which makes a command one comparable string. Before each row init replaces the
 * home directory and the host, and platform then hands them to the engine.
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "engine_test_access.h"
#include "expected_scripts.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Shared by the engine's settings, the emulated host and the expected scripts, so a command that
// names the server matches only if the engine took the address from its settings.
const QString kServer = QStringLiteral("198.51.100.7");
const QString kKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// One command as a comparable text: program, each argument on its own line, shell and limit.
QString describe(const CommandSpec& command) {
    // Brackets and line breaks keep the argument boundaries visible: an empty argument shows as
    // [], and one argument "a b" differs from two arguments "a" and "b".
    QString text = command.program;
    for (const QString& argument : command.arguments)
        text += QStringLiteral("\n  [") + argument + QLatin1Char(']');
    // The placeholders are filled in this literal before it is appended, so a percent sign inside
    // a script argument is never taken for one.
    text += QStringLiteral("\n  shell=%1 limit=%2")
                .arg(command.runInShell ? QStringLiteral("yes") : QStringLiteral("no"),
                     command.limit ? QString::number(command.limit->count()) + QStringLiteral("ms")
                                   : QStringLiteral("none"));
    return text;
}

// Every program by its full path in the system folder, never through the command shell.
const QString kPowerShell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");

// The argument of -EncodedCommand: the text as UTF-16LE, in Base64.
QString encoded(const QString& text) {
    // Works on UTF-16 code units, low byte first, so surrogate pairs need no special case. For
    // example "A" (0x0041) becomes the bytes 41 00 and then "QQA=".
    QByteArray utf16le;
    for (const QChar c : text)
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return QString::fromLatin1(utf16le.toBase64());
}

// A script after the line that confines PowerShell's modules to its own installation.
QString powershell(const QString& script, std::chrono::milliseconds limit) {
    // The module line and the script form a single argument after -Command; the line break between
    // them makes the script start on its second line.
    return describe(
        CommandSpec{kPowerShell,
                    {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                     QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'\n") + script},
                    false,
                    limit});
}

QString tool(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit) {
    return describe(
        CommandSpec{QStringLiteral("C:\\Windows\\System32\\") + program, arguments, false, limit});
}

// Expects home with native separators, since the paths below are compared character by character.
// The order within a returned list is the order in which the engine must send the commands.
QStringList expectedFor(const QString& operation, const QString& home) {
    // The working directory and the files in it, as the engine forms them on this platform.
    const QString sep = QDir::separator();
    const QString dir = home + sep + QStringLiteral("vpnlindra_xray");
    // The search script is expected to hold the core's path in lower case with backslashes,
    // whatever the platform's separator: a home of /tmp/O'Neil-abc gives
    // \tmp\o'neil-abc\vpnlindra_xray\xray.exe. The uplink file's path below keeps its case and
    // separators.
    const QString ownCore = QString(dir + sep + QStringLiteral("xray.exe"))
                                .replace(QLatin1Char('/'), QLatin1Char('\\'))
                                .toLower();
    // The clean-up shared by "stop" and "orphans": tunnel residue, then legacy routes, then the
    // bypass route.
    const QStringList stopTail{powershell(expected::tunResidueScript(), 6s),
                               powershell(expected::legacyRoutesScript(), 6s),
                               powershell(expected::removeBypassScript(kServer), 5s)};

    if (operation == QLatin1String("uplink"))
        return QStringList{
            powershell(expected::uplinkScript(dir + sep + QStringLiteral("uplink_utf8.txt")), 8s)};
    if (operation == QLatin1String("install"))
        return QStringList{
            // The removal has to come first; sent second, it would be aimed at the route just
            // installed.
            powershell(expected::removeBypassScript(kServer), 5s),
            powershell(expected::installBypassScript(kServer, QStringLiteral("192.168.1.1"), 12), 6s)};
    if (operation == QLatin1String("remove"))
        return QStringList{powershell(expected::removeBypassScript(kServer), 5s)};
    if (operation == QLatin1String("conflict"))
        return QStringList{powershell(expected::conflictScript(), 5s)};
    if (operation == QLatin1String("admin"))
        return QStringList{powershell(expected::adminScript(), 4s)};
    if (operation == QLatin1String("legacy"))
        return QStringList{powershell(expected::legacyRoutesScript(), 6s)};
    if (operation == QLatin1String("residue"))
        return QStringList{powershell(expected::tunResidueScript(), 6s)};
    if (operation == QLatin1String("state"))
        return QStringList{powershell(expected::dataplaneStateScript(kServer), 8s)};
    if (operation == QLatin1String("image"))
        return QStringList{powershell(expected::imagePathScript(4242), 6s)};
    if (operation == QLatin1String("search"))
        return QStringList{powershell(expected::ownedSearchScript(ownCore), 8s)};
    // The process is looked up by path, its image is queried, and the search is repeated before
    // the kill. taskkill has no /T, which would end child processes too. With the shared tail this
    // makes seven commands.
    if (operation == QLatin1String("stop"))
        return (QStringList{powershell(expected::ownedSearchScript(ownCore), 8s),
                            powershell(expected::imagePathScript(1234), 6s),
                            powershell(expected::ownedSearchScript(ownCore), 8s),
                            tool(QStringLiteral("taskkill.exe"), {"/F", "/PID", "1234"}, 4s)} +
                stopTail);
    // No taskkill appears here: the first search finds no owned core, and the listener that
    // netstat reports is only identified by its image path. The residue script runs twice, once in
    // the shared tail and once at the end.
    if (operation == QLatin1String("orphans"))
        return (QStringList{powershell(expected::ownedSearchScript(ownCore), 8s)} + stopTail +
                QStringList{tool(QStringLiteral("netstat.exe"), {"-ano"}, 4s),
                            powershell(expected::imagePathScript(2001), 6s),
                            powershell(expected::tunResidueScript(), 6s)});
    if (operation == QLatin1String("query"))
        return QStringList{tool(QStringLiteral("reg.exe"), {"query", kKey, "/v", "ProxyServer"}, 5s)};
    // /f makes reg.exe overwrite an existing value without asking; a prompt would leave the
    // command waiting until its limit.
    if (operation == QLatin1String("dword"))
        return QStringList{tool(QStringLiteral("reg.exe"),
                                {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"}, 5s)};
    // The empty text after /d must survive as an argument of its own. If it were dropped, /f would
    // take its place as the data.
    if (operation == QLatin1String("sz"))
        return QStringList{tool(QStringLiteral("reg.exe"),
                                {"add", kKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "", "/f"}, 5s)};
    if (operation == QLatin1String("delete"))
        return QStringList{
            tool(QStringLiteral("reg.exe"), {"delete", kKey, "/v", "ProxyOverride", "/f"}, 5s)};
    // Built without the powershell helper because the whole script, module line included, has to
    // be inside the encoded argument.
    if (operation == QLatin1String("notify"))
        return QStringList{describe(
            CommandSpec{kPowerShell,
                        {"-NoProfile", "-EncodedCommand",
                         encoded(QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'\n") +
                                 expected::notifyScript())},
                        false,
                        4s})};
    // An empty list means an unknown operation; the caller rejects it.
    return {};
}

} // namespace

// The table of every command the engine sends, each compared with its text written out by hand
// (expected_scripts.cpp), not built by the engine's code. The emulator also refuses any
// text it does not know, so a broken script fails twice.
class EngineScriptsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    // Qt Test finds this table by its name, the test's name plus _data, so the two must be renamed
    // together.
    void everyCommandIsExact_data();
    void everyCommandIsExact();

private:
    // Valid only after init, because it dereferences both members below.
    EnginePlatform platform();

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<WindowsHostEmulator> _host;
};

EnginePlatform EngineScriptsTest::platform() {
    EnginePlatform p;
    // The engine gets a plain pointer and the fixture keeps ownership, so the host must outlive
    // the engine. It does: the engine is local to the test function, and the host is replaced only
    // by the next init.
    p.runner = _host.get();
    p.appSupportDirectory = [dir = _home->path()] { return dir; };
    p.tempDirectory = [dir = _home->path()] { return dir; };
    p.settings.VpnServerIp = kServer;
    // Keeps the "orphans" row from waiting noticeably.
    p.timings.afterOrphansPause = 1ms;
    return p;
}

void EngineScriptsTest::init() {
    // A quote in the working directory's path must reach the scripts doubled.
    _home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/O'Neil-XXXXXX"));
    QVERIFY(_home->isValid());
    // A new host starts with no recorded commands, so one row's commands can't be counted in the
    // next.
    _host = std::make_unique<WindowsHostEmulator>();
    _host->vpnServerIp = kServer;
    // This state is reset without an engine object, so it isn't tied to the engine of one row;
    // clearing it keeps the "notify" row independent of what ran before.
    EngineTestAccess::forgetProxyNotification();
}

void EngineScriptsTest::everyCommandIsExact_data() {
    // The label only names the row in the report; the column's value selects the branch. A new row
    // needs a branch in everyCommandIsExact and another in expectedFor, or it fails.
    QTest::addColumn<QString>("operation");
    QTest::newRow("physical uplink") << QStringLiteral("uplink");
    QTest::newRow("install bypass route") << QStringLiteral("install");
    QTest::newRow("remove bypass route") << QStringLiteral("remove");
    QTest::newRow("conflicting tunnel") << QStringLiteral("conflict");
    QTest::newRow("administrator check") << QStringLiteral("admin");
    QTest::newRow("legacy capture routes") << QStringLiteral("legacy");
    QTest::newRow("tun residue") << QStringLiteral("residue");
    QTest::newRow("data-plane state") << QStringLiteral("state");
    QTest::newRow("image path") << QStringLiteral("image");
    QTest::newRow("owned core search") << QStringLiteral("search");
    QTest::newRow("stop of an owned core, not its child") << QStringLiteral("stop");
    QTest::newRow("clearing the proxy ports") << QStringLiteral("orphans");
    QTest::newRow("registry query") << QStringLiteral("query");
    QTest::newRow("registry double word") << QStringLiteral("dword");
    QTest::newRow("registry empty text") << QStringLiteral("sz");
    QTest::newRow("registry delete") << QStringLiteral("delete");
    QTest::newRow("WinInet notification") << QStringLiteral("notify");
}

void EngineScriptsTest::everyCommandIsExact() {
    QFETCH(QString, operation);
    const EnginePlatform p = platform();
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, p);
    // Nothing clears the recorded commands after this set-up, so neither this call nor _xrayExe
    // below may send one: it would appear in the final comparison.
    testing::runToEnd(engine._dir());
    // A core of ours with a child, and a foreign program on a proxy port.
    _host->processes << WindowsHostEmulator::Process{.pid = 1234,
                                                     .name = QStringLiteral("xray"),
                                                     .imagePath = testing::runToEnd(engine._xrayExe())}
                     << WindowsHostEmulator::Process{.pid = 1240,
                                                     .name = QStringLiteral("conhost"),
                                                     .imagePath = QStringLiteral("C:\\Windows\\conhost.exe"),
                                                     .parentPid = 1234};
    // Interface index 12 ties this adapter to the default route below, which together give the
    // uplink lookup an answer. The "install" branch uses the same gateway and index.
    _host->adapters << WindowsHostEmulator::Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    _host->routes << WindowsHostEmulator::Route{
        .prefix = QStringLiteral("0.0.0.0/0"), .nextHop = QStringLiteral("192.168.1.1"), .ifIndex = 12};

    if (operation == QLatin1String("uplink")) {
        QVERIFY(testing::runToEnd(engine._resolvePhysicalUplink()).has_value());
    } else if (operation == QLatin1String("install")) {
        testing::runToEnd(engine._installServerBypassRoute(QStringLiteral("192.168.1.1"), 12));
        // /32 is the route to the server's address alone; exactly one must exist after the
        // install.
        QCOMPARE(_host->routesTo(kServer + QStringLiteral("/32")).size(), 1);
    } else if (operation == QLatin1String("remove")) {
        testing::runToEnd(engine._removeServerBypassRoute());
    } else if (operation == QLatin1String("conflict")) {
        testing::runToEnd(WindowsVpnEngine::hasConflictingTunnel(p));
    } else if (operation == QLatin1String("admin")) {
        testing::runToEnd(engine._isAdmin());
    } else if (operation == QLatin1String("legacy")) {
        testing::runToEnd(engine._removeLegacyManualCaptureRoutes());
    } else if (operation == QLatin1String("residue")) {
        testing::runToEnd(engine._cleanupTunResiduals());
    } else if (operation == QLatin1String("state")) {
        testing::runToEnd(engine._probeOwnedDataplane());
    } else if (operation == QLatin1String("image")) {
        // No emulated process has this number. The row checks the text of the query, not its
        // answer.
        testing::runToEnd(engine._queryProcessImagePath(4242));
    } else if (operation == QLatin1String("search")) {
        // Only the core is reported, although its child 1240 is running as well.
        QCOMPARE(testing::runToEnd(engine._findOwnedXrayPidsByPath()), QList<qint64>{1234});
    } else if (operation == QLatin1String("stop")) {
        testing::runToEnd(engine._stopOurXray(QStringLiteral("disconnect")));
        QVERIFY(!_host->hasProcess(1234));
        // The core alone: its child is not part of the stop.
        QVERIFY(_host->hasProcess(1240));
    } else if (operation == QLatin1String("orphans")) {
        // Removes the core set up above, so that the engine's first search finds nothing to stop
        // and the foreign listener is the only process left.
        _host->processes.clear();
        _host->processes << WindowsHostEmulator::Process{
            .pid = 2001, .name = QStringLiteral("python"), .imagePath = QStringLiteral("C:\\py\\python.exe")};
        _host->sockets << WindowsHostEmulator::Socket{QStringLiteral("127.0.0.1:10809"),
                                                      QStringLiteral("0.0.0.0:0"),
                                                      QStringLiteral("LISTENING"), 2001};
        // The foreign process is returned to the caller but must still be running afterwards.
        QCOMPARE(testing::runToEnd(engine._killOrphans()), QList<qint64>{2001});
        QVERIFY(_host->hasProcess(2001));
    } else if (operation == QLatin1String("query")) {
        testing::runToEnd(WindowsVpnEngine::_regQuery(p, QStringLiteral("ProxyServer")));
    } else if (operation == QLatin1String("dword")) {
        testing::runToEnd(WindowsVpnEngine::_regSetDword(p, 0));
    } else if (operation == QLatin1String("sz")) {
        // A null string has to reach reg.exe as an empty argument, not vanish from the list.
        testing::runToEnd(WindowsVpnEngine::_regSetSz(p, QStringLiteral("ProxyServer"), QString()));
    } else if (operation == QLatin1String("delete")) {
        testing::runToEnd(WindowsVpnEngine::_regDelete(p, QStringLiteral("ProxyOverride")));
    } else if (operation == QLatin1String("notify")) {
        testing::runToEnd(WindowsVpnEngine::_notifyProxyChanged(p, true));
        // Compares the script as readable text too, since the recorded argument is Base64 and a
        // mismatch there would say little.
        QCOMPARE(_host->commands.first().scriptText,
                 QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'\n") +
                     expected::notifyScript());
    } else {
        QFAIL("unknown operation");
    }

    QStringList sent;
    for (const WindowsHostEmulator::Recorded& recorded : _host->commands)
        sent << describe(recorded.command);
    // QTemporaryDir may report forward slashes on Windows, while the expected paths are joined
    // with the native separator.
    const QStringList expected = expectedFor(operation, QDir::toNativeSeparators(_home->path()));
    // Without this check, an operation missing from expectedFor that sent no command would pass.
    QVERIFY(!expected.isEmpty());
    // The common part is compared before the sizes, so a failure shows the first differing command
    // and not just two counts. With three sent and four expected, three texts are compared and
    // then the size check fails.
    for (qsizetype i = 0; i < std::min(sent.size(), expected.size()); ++i)
        QCOMPARE(sent[i], expected[i]);
    QCOMPARE(sent.size(), expected.size());
    // Matching texts aren't enough: the row also fails if the emulator noted a problem while
    // answering.
    QVERIFY(_host->problems.isEmpty());
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(EngineScriptsTest)
#include "tst_engine_scripts.moc"
