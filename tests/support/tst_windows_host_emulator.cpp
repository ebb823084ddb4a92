/*
 * Runs command lines against an emulated Windows machine and compares exit codes, output and the
 * state they leave behind. Each test body builds its own host, so nothing carries over between
 * tests or rows. It seeds the registry values, processes, sockets or adapters it needs, sends
 * commands through runOn(), powershell() or host.run(), and then reads the host's state and its
 * records of commands and problems. A refused command also fails the running test from inside the
 * emulator, so tests of refusals must announce that failure before they send the command.
 */
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Process = WindowsHostEmulator::Process;
using Socket = WindowsHostEmulator::Socket;

// Sends the command without a time limit of its own; runToEnd() still throws if it has not ended
// after its default 60 seconds. Tests of timeouts call host.run() directly.
ProcessResult runOn(WindowsHostEmulator& host, const QString& program, const QStringList& arguments,
                    bool shell = false) {
    return testing::runToEnd(host.run(CommandSpec{program, arguments, shell, std::nullopt}));
}

// The full path matters: the emulator refuses the bare name "powershell", as a row further down
// shows.
const QString kPowerShell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
// The emulator demands this as the first line of a script. The line break is part of it, so the
// script proper starts on a line of its own.
const QString kModuleLine = QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'\n");

ProcessResult powershell(WindowsHostEmulator& host, const QString& script) {
    return runOn(host, kPowerShell,
                 {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), kModuleLine + script});
}

// Puts the registry key after the verb: {"query", "/v", "X"} becomes {"query", key, "/v", "X"}.
// `tail` must hold at least the verb, since first() needs an element.
QStringList regArguments(const QStringList& tail) {
    return QStringList{tail.first(), WindowsHostEmulator::kInternetSettingsKey} + tail.mid(1);
}

// The exact text known as "administrator check". Other tests alter or extend it to get a script
// that must be refused.
const QString kAdmin = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole("
    "[Security.Principal.WindowsBuiltInRole]::Administrator)");

} // namespace

// The Windows stand-in itself: its tools read their options like the real ones, and it knows
// scripts only by their exact texts.
class WindowsHostEmulatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs each function with the one named the same plus _data, and runs it once for
    // each row; renaming one of a pair means renaming both.
    void regAnswersLikeRegExe_data();
    void regAnswersLikeRegExe();
    void regAddAndDelete_data();
    void regAddAndDelete();
    void netstatColumns_data();
    void netstatColumns();
    void taskkillOptions_data();
    void taskkillOptions();
    void knownScriptWithSlots();
    void alteredScriptIsRefusedWithTheDifference_data();
    void alteredScriptIsRefusedWithTheDifference();
    void unknownProgramsAndCommandLinesAreRefused_data();
    void unknownProgramsAndCommandLinesAreRefused();
    void encodedScriptExitCodeComesFromTheModel();
    void scriptedResults_data();
    void scriptedResults();
    void scriptedResultNeverExcusesABrokenScript();
    void lateModelAnswerAfterTimeout();
};

void WindowsHostEmulatorTest::regAnswersLikeRegExe_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");
    QTest::newRow("text value") << QStringLiteral("ProxyServer") << 0
                                << QStringLiteral("    ProxyServer    REG_SZ    127.0.0.1:10809\r\n");
    // The name is matched in any letter case, but the answer shows the spelling it was stored
    // with. The stored decimal 17 is printed as 0x11, that is 16 + 1.
    QTest::newRow("double word, any letter case")
        << QStringLiteral("proxyENABLE") << 0 << QStringLiteral("    ProxyEnable    REG_DWORD    0x11\r\n");
    // The line stays empty because the test compares only the error text when the exit code is not
    // 0.
    QTest::newRow("missing value") << QStringLiteral("ProxyOverride") << 1 << QString();
}

void WindowsHostEmulatorTest::regAnswersLikeRegExe() {
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    WindowsHostEmulator host;
    host.setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("127.0.0.1:10809"));
    // The host takes a double word as decimal text, while the query prints it in hexadecimal.
    host.setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("17"));
    const QStringList arguments = regArguments({QStringLiteral("query"), QStringLiteral("/v"), name});
    const ProcessResult result = runOn(host, QStringLiteral("C:\\Windows\\System32\\reg.exe"), arguments);
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        // A good answer names the key in its long form, although the command may spell it
        // otherwise, and ends its lines with a carriage return and line feed.
        QVERIFY(result.stdOut.contains(QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n")));
        QVERIFY2(result.stdOut.contains(line), qPrintable(result.stdOut));
    } else {
        QCOMPARE(
            result.stdErr,
            QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n"));
    }
    // The record keeps the arguments as they were sent, so tests of other code can compare whole
    // command lines.
    QCOMPARE(host.commands.size(), 1);
    QCOMPARE(host.commands.first().command.arguments, arguments);
    QCOMPARE(host.commands.first().knownAs, QStringLiteral("reg"));
}

// The last two columns give the values expected after the command. A refused command must leave
// both as they were, so its row repeats the starting values.
void WindowsHostEmulatorTest::regAddAndDelete_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("server");
    // These must equal the values that regAddAndDelete() stores before it runs the command.
    const QString e = QStringLiteral("1");
    const QString s = QStringLiteral("10.0.0.9:8080");
    QTest::newRow("overwrite with /f")
        << QStringList{"add", "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"} << 0
        << QStringLiteral("0") << s;
    // Hexadecimal input is stored as decimal text: 0x10 reads back as 16.
    QTest::newRow("hexadecimal double word")
        << QStringList{"add", "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0x10", "/f"} << 0
        << QStringLiteral("16") << s;
    // The value exists already, so without /f the command fails and changes nothing.
    QTest::newRow("no overwrite without /f")
        << QStringList{"add", "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0"} << 1 << e << s;
    // Nothing is overwritten here, so /f is not needed. The row checks the exit code and that the
    // two existing values stay; it does not read the new one.
    QTest::newRow("new value without /f")
        << QStringList{"add", "/v", "ProxyOverride", "/t", "REG_SZ", "/d", "x"} << 0 << e << s;
    QTest::newRow("word as double word")
        << QStringList{"add", "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "on", "/f"} << 1 << e << s;
    // An empty string is no number, so it fails for a double word, while the next row shows that
    // it is a valid text value.
    QTest::newRow("empty double word")
        << QStringList{"add", "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "", "/f"} << 1 << e << s;
    // The value stays present with empty text, which is not the same as a missing value.
    QTest::newRow("empty text") << QStringList{"add", "/v", "ProxyServer", "/t", "REG_SZ", "/d", "", "/f"}
                                << 0 << e << QString();
    QTest::newRow("unknown option") << QStringList{"add", "/v", "ProxyServer", "/d", "x", "/force"} << 1 << e
                                    << s;
    // The word "gone" stands for a missing value, because an empty string in this column already
    // means a value with empty text.
    QTest::newRow("delete with /f") << QStringList{"delete", "/v", "ProxyServer", "/f"} << 0 << e
                                    << QStringLiteral("gone");
    QTest::newRow("no delete without /f") << QStringList{"delete", "/v", "ProxyServer"} << 1 << e << s;
    // Even with /f, deleting what is not there is an error.
    QTest::newRow("delete a missing value")
        << QStringList{"delete", "/v", "ProxyOverride", "/f"} << 1 << e << s;
}

void WindowsHostEmulatorTest::regAddAndDelete() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, enable);
    QFETCH(QString, server);
    WindowsHostEmulator host;
    host.setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    host.setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.9:8080"));
    QCOMPARE(runOn(host, QStringLiteral("C:\\Windows\\System32\\reg.exe"), regArguments(arguments)).exitCode,
             exitCode);
    QCOMPARE(host.value(QStringLiteral("ProxyEnable")), std::optional<QString>(enable));
    // Turns the marker into an empty optional, so a deleted value and an empty one cannot be
    // mistaken for each other.
    QCOMPARE(host.value(QStringLiteral("ProxyServer")),
             server == QLatin1String("gone") ? std::nullopt : std::optional<QString>(server));
}

// Each row lists the complete connection lines in order, with exact spacing, because callers may
// parse the columns.
void WindowsHostEmulatorTest::netstatColumns_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("-ano")
        << QStringList{"-ano"}
        << QStringList{"  TCP    127.0.0.1:10809        0.0.0.0:0              LISTENING       2001",
                       "  TCP    127.0.0.1:51000        127.0.0.1:10809        ESTABLISHED     2004"};
    QTest::newRow("separate options")
        << QStringList{"-a", "-n", "-o"}
        << QStringList{"  TCP    127.0.0.1:10809        0.0.0.0:0              LISTENING       2001",
                       "  TCP    127.0.0.1:51000        127.0.0.1:10809        ESTABLISHED     2004"};
    // Without the process column the line ends right after the state, with no trailing spaces.
    QTest::newRow("no pids without -o")
        << QStringList{"-an"}
        << QStringList{"  TCP    127.0.0.1:10809        0.0.0.0:0              LISTENING",
                       "  TCP    127.0.0.1:51000        127.0.0.1:10809        ESTABLISHED"};
    // The listening socket disappears without -a; the established one stays.
    QTest::newRow("no listeners without -a")
        << QStringList{"-no"}
        << QStringList{"  TCP    127.0.0.1:51000        127.0.0.1:10809        ESTABLISHED     2004"};
    QTest::newRow("names without -n")
        << QStringList{"-ao"}
        << QStringList{"  TCP    DESKTOP-EMU:10809      DESKTOP-EMU:0          LISTENING       2001",
                       "  TCP    DESKTOP-EMU:51000      DESKTOP-EMU:10809      ESTABLISHED     2004"};
}

void WindowsHostEmulatorTest::netstatColumns() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    WindowsHostEmulator host;
    host.sockets << Socket{QStringLiteral("127.0.0.1:10809"), QStringLiteral("0.0.0.0:0"),
                           QStringLiteral("LISTENING"), 2001}
                 << Socket{QStringLiteral("127.0.0.1:51000"), QStringLiteral("127.0.0.1:10809"),
                           QStringLiteral("ESTABLISHED"), 2004};
    const ProcessResult result = runOn(host, QStringLiteral("C:\\Windows\\System32\\netstat.exe"), arguments);
    QCOMPARE(result.exitCode, 0);
    const QStringList out = result.stdOut.split(QStringLiteral("\r\n"));
    // The first four pieces are heading lines and the last is the empty rest after the final line
    // break. Two sockets give 4 + 2 + 1 = 7 pieces, so mid(4, 2) takes just their lines.
    QCOMPARE(out.mid(4, out.size() - 5), lines);
    // An empty last piece shows that the output ends with a complete line.
    QCOMPARE(out.last(), QString());
}

// The last column lists the processes still running afterwards, in the order in which the test
// adds them.
void WindowsHostEmulatorTest::taskkillOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<qint64>>("left");
    // The tree reaches past direct children: 1234 takes its child 1235 and grandchild 1236 along,
    // and only the unrelated 77 is left.
    QTest::newRow("/F /PID /T ends the tree")
        << QStringList{"/F", "/PID", "1234", "/T"} << 0 << QList<qint64>{77};
    QTest::newRow("letter case of options")
        << QStringList{"/f", "/pid", "1234", "/t"} << 0 << QList<qint64>{77};
    // Only the named process ends; its descendants go on although their parent is gone.
    QTest::newRow("without /T the child stays")
        << QStringList{"/F", "/PID", "1234"} << 0 << QList<qint64>{1235, 1236, 77};
    // Without /F a process is merely asked to end. None of these consoles has endsPolitely set, so
    // the request fails with 1 and the whole tree stays.
    QTest::newRow("without /F a console core stays")
        << QStringList{"/PID", "1234", "/T"} << 1 << QList<qint64>{1234, 1235, 1236, 77};
    QTest::newRow("without /F a window ends")
        << QStringList{"/PID", "77"} << 0 << QList<qint64>{1234, 1235, 1236};
    // A missing process has its own exit code, 128, apart from the 1 used for bad options and
    // failed requests.
    QTest::newRow("no such process") << QStringList{"/F", "/PID", "999", "/T"} << 128
                                     << QList<qint64>{1234, 1235, 1236, 77};
    QTest::newRow("unknown option") << QStringList{"/F", "/PID", "1234", "/Q"} << 1
                                    << QList<qint64>{1234, 1235, 1236, 77};
    QTest::newRow("no process named") << QStringList{"/F", "/T"} << 1 << QList<qint64>{1234, 1235, 1236, 77};
}

void WindowsHostEmulatorTest::taskkillOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QList<qint64>, left);
    WindowsHostEmulator host;
    // A core, its child and grandchild (consoles), and a windowed program that ends when asked.
    host.processes << Process{.pid = 1234,
                              .name = QStringLiteral("xray"),
                              .imagePath = QStringLiteral("C:\\a\\vpnlindra_xray\\xray.exe")}
                   << Process{.pid = 1235,
                              .name = QStringLiteral("conhost"),
                              .imagePath = QStringLiteral("C:\\Windows\\conhost.exe"),
                              .parentPid = 1234}
                   << Process{.pid = 1236,
                              .name = QStringLiteral("helper"),
                              .imagePath = QStringLiteral("C:\\a\\helper.exe"),
                              .parentPid = 1235}
                   << Process{.pid = 77,
                              .name = QStringLiteral("notepad"),
                              .imagePath = QStringLiteral("C:\\Windows\\notepad.exe"),
                              .endsPolitely = true};
    // The socket belongs to the core, so it must vanish together with process 1234 and stay in the
    // rows where that process survives.
    host.sockets << Socket{QStringLiteral("127.0.0.1:10809"), QStringLiteral("0.0.0.0:0"),
                           QStringLiteral("LISTENING"), 1234};
    QList<qint64> ended;
    // Collects the ended processes to check that the callback runs once for each: in the tree row
    // three end, which is 4 - 1.
    host.onProcessEnded = [&ended](qint64 pid) { ended << pid; };
    const ProcessResult result =
        runOn(host, QStringLiteral("C:\\Windows\\System32\\taskkill.exe"), arguments);
    QCOMPARE(result.exitCode, exitCode);
    QList<qint64> running;
    for (const Process& process : host.processes)
        running << process.pid;
    QCOMPARE(running, left);
    // The two sides must agree: no sockets are left exactly when 1234 is not among the survivors.
    QCOMPARE(host.sockets.isEmpty(), !left.contains(1234));
    QCOMPARE(ended.size(), 4 - left.size());
}

void WindowsHostEmulatorTest::knownScriptWithSlots() {
    WindowsHostEmulator host;
    // The server address is not a slot: the known text follows this field, so it must match the
    // address in the script below.
    host.vpnServerIp = QStringLiteral("198.51.100.9");
    host.adapters << WindowsHostEmulator::Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    const QString script = QStringLiteral(
        "New-NetRoute -DestinationPrefix '198.51.100.9/32' -NextHop "
        "'192.168.1.1' -InterfaceIndex 12 -RouteMetric 1 -PolicyStore ActiveStore "
        "-ErrorAction SilentlyContinue | Out-Null; if (-not (Get-NetRoute "
        "-DestinationPrefix '198.51.100.9/32' "
        "-ErrorAction SilentlyContinue)) { & 'C:\\Windows\\System32\\route.exe' add 198.51.100.9 mask "
        "255.255.255.255 192.168.1.1 metric 1 if 12 }");
    QCOMPARE(powershell(host, script).exitCode, 0);
    QVERIFY(host.problems.isEmpty());
    QCOMPARE(host.commands.first().knownAs, QStringLiteral("install bypass route"));
    // The gateway and the interface index each occur twice in the script but give one slot value
    // each.
    QCOMPARE(host.commands.first().slotValues,
             (WindowsHostEmulator::Slots{{QStringLiteral("gateway"), QStringLiteral("192.168.1.1")},
                                         {QStringLiteral("ifIndex"), QStringLiteral("12")}}));
    // The command must change the machine too: a route that is recognised but not installed would
    // fail here.
    QCOMPARE(host.routesTo(QStringLiteral("198.51.100.9/32")).size(), 1);

    // A doubled quote in a quoted slot stands for one quote.
    host.knowScript(QStringLiteral("quoted path"), QStringLiteral("Get-Item -LiteralPath '<<path:quoted>>'"),
                    [](WindowsHostEmulator&, const WindowsHostEmulator::Slots&) { return ProcessResult{}; });
    // isKnownAs() fills these in without running the script.
    WindowsHostEmulator::Slots values;
    QVERIFY(host.isKnownAs(QStringLiteral("quoted path"),
                           QStringLiteral("Get-Item -LiteralPath 'C:\\O''Neil\\x.zip'"), &values));
    QCOMPARE(values.value(QStringLiteral("path")), QStringLiteral("C:\\O'Neil\\x.zip"));
}

// Each row takes a script close to a known one and lists pieces that the single problem report
// must contain.
void WindowsHostEmulatorTest::alteredScriptIsRefusedWithTheDifference_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("report");
    const QString install = QStringLiteral(
        "New-NetRoute -DestinationPrefix '198.51.100.7/32' -NextHop "
        "'192.168.1.1' -InterfaceIndex 12 -RouteMetric 1 -PolicyStore ActiveStore "
        "-ErrorAction SilentlyContinue | Out-Null; if (-not (Get-NetRoute "
        "-DestinationPrefix '198.51.100.7/32' "
        "-ErrorAction SilentlyContinue)) { & 'C:\\Windows\\System32\\route.exe' add 198.51.100.7 mask "
        "255.255.255.255 192.168.1.1 metric 1 if 12 }");
    // The twelve letters of New-NetRoute still match, so the difference is at column 13, where the
    // added "s" stands.
    QTest::newRow("cmdlet typo") << QString(install).replace(QStringLiteral("New-NetRoute"),
                                                             QStringLiteral("New-NetRoutes"))
                                 << QStringList{"closest known script \"install bypass route\"",
                                                "line 1, column 13",
                                                "sent from the difference on:  s -DestinationPrefix"};
    // Only the first of the addresses changes. The text up to "198.51.100." is 44 characters long,
    // so the differing digit is at column 45.
    QTest::newRow("another server address")
        << QString(install).replace(QStringLiteral("198.51.100.7/32' -NextHop"),
                                    QStringLiteral("198.51.100.8/32' -NextHop"))
        << QStringList{"\"install bypass route\"", "line 1, column 45"};
    // Either gateway alone would fit the slot. The script is refused because one slot must have
    // the same value everywhere it occurs.
    QTest::newRow("two gateways for one slot")
        << QString(install).replace(QStringLiteral("255.255.255.255 192.168.1.1"),
                                    QStringLiteral("255.255.255.255 192.168.1.2"))
        << QStringList{"\"install bypass route\""};
    // The known text matches in full and is followed by more. It is still refused, since an
    // addition at the end can reverse the meaning.
    QTest::newRow("reversed condition")
        << kAdmin + QStringLiteral(" -eq $false")
        << QStringList{"\"administrator check\"", "sent from the difference on:   -eq $false"};
    // The first line matches, and in the second the first 24 characters do. Column 25 is the "e"
    // of -eq against the "n" of -ne.
    QTest::newRow("second line differs")
        << QStringLiteral("Get-NetAdapter -ErrorAction SilentlyContinue |\n"
                          "Where-Object { $_.Name -ne 'VpnLindra' -or $_.InterfaceDescription -match 'Xray "
                          "Tunnel|Wintun' } |\n")
        << QStringList{"\"remove legacy capture routes\"", "line 2, column 25",
                       "known: Where-Object { $_.Name -eq 'VpnLindra'",
                       "sent:  Where-Object { $_.Name -ne 'VpnLindra'"};
    // Being a correct beginning is not enough: a script that stops early is refused as well.
    QTest::newRow("a prefix of a known script")
        << QStringLiteral("Get-NetRoute -DestinationPrefix '0.0.0.0/1','128.0.0.0/1'")
        << QStringList{"\"conflicting tunnel count\""};
}

void WindowsHostEmulatorTest::alteredScriptIsRefusedWithTheDifference() {
    QFETCH(QString, script);
    QFETCH(QStringList, report);
    WindowsHostEmulator host;
    // With elevation and an adapter in place, the missing route checked below comes from the
    // refusal and not from a poorly set up machine.
    host.elevated = true;
    host.adapters << WindowsHostEmulator::Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    // This must come before the command, because it applies to the next check, the one inside the
    // emulator. Continue lets the later checks run. If the emulator accepted the script, the first
    // check after it would pass unexpectedly and fail the test.
    QEXPECT_FAIL("", "the emulator fails the running test for an unknown script", Continue);
    const ProcessResult result = powershell(host, script);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.stdOut.isEmpty());
    QCOMPARE(host.problems.size(), 1);
    for (const QString& part : report)
        QVERIFY2(host.problems.first().contains(part), qPrintable(host.problems.first()));
    QVERIFY(host.routes.isEmpty());
    // A refused command is still recorded, but without a name.
    QVERIFY(host.commands.first().knownAs.isEmpty());
}

void WindowsHostEmulatorTest::unknownProgramsAndCommandLinesAreRefused_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shell");
    QTest::addColumn<QString>("report");
    QTest::newRow("another program")
        << QStringLiteral("C:\\Windows\\System32\\route.exe") << QStringList{"print"} << false
        << QStringLiteral("unknown program or arguments: C:\\Windows\\System32\\route.exe print");
    QTest::newRow("PowerShell by bare name")
        << QStringLiteral("powershell") << QStringList{"-NoProfile", "-Command", kModuleLine + kAdmin}
        << false << QStringLiteral("unknown program or arguments: powershell");
    QTest::newRow("reg by bare name") << QStringLiteral("reg") << QStringList{"query", "HKCU"} << false
                                      << QStringLiteral("unknown program or arguments: reg query");
    // The same program and arguments succeed elsewhere in these tests; only the shell flag makes
    // the difference.
    QTest::newRow("netstat through the shell")
        << QStringLiteral("C:\\Windows\\System32\\netstat.exe") << QStringList{"-ano"} << true
        << QStringLiteral("a program run through the command shell");
    // The script itself is known, so the refusal comes from the missing -NoProfile.
    QTest::newRow("PowerShell with a profile") << kPowerShell << QStringList{"-Command", kModuleLine + kAdmin}
                                               << false << QStringLiteral("unknown PowerShell command line");
    // Sent as bare text instead of through powershell(), which would add the required first line.
    QTest::newRow("script with the user's module path")
        << kPowerShell << QStringList{"-NoProfile", "-Command", kAdmin} << false
        << QStringLiteral("does not begin with the line \"$env:PSModulePath = Join-Path $PSHOME 'Modules'\"");
    QTest::newRow("script from a file")
        << kPowerShell << QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "x.ps1"} << false
        << QStringLiteral("unknown PowerShell command line");
    // The asterisk is not in the Base64 alphabet, so there is no script text to compare.
    QTest::newRow("encoded command that is not Base64")
        << kPowerShell << QStringList{"-NoProfile", "-EncodedCommand", "JABl*"} << false
        << QStringLiteral("an -EncodedCommand that is not UTF-16LE text in Base64");
}

void WindowsHostEmulatorTest::unknownProgramsAndCommandLinesAreRefused() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, report);
    QFETCH(bool, shell);
    WindowsHostEmulator host;
    QEXPECT_FAIL("", "the emulator fails the running test for an unknown command", Continue);
    const ProcessResult result = runOn(host, program, arguments, shell);
    QCOMPARE(result.exitCode, 1);
    // One command gives one problem, even where several things about it could be objected to.
    QCOMPARE(host.problems.size(), 1);
    QVERIFY2(host.problems.first().contains(report), qPrintable(host.problems.first()));
}

void WindowsHostEmulatorTest::encodedScriptExitCodeComesFromTheModel() {
    const QString script =
        kModuleLine +
        QStringLiteral("if (-not ([System.Management.Automation.PSTypeName]'WinInet').Type) {\n"
                       "  Add-Type -TypeDefinition @\"\n"
                       "using System;\n"
                       "using System.Runtime.InteropServices;\n"
                       "public class WinInet {\n"
                       "  [DllImport(\"wininet.dll\", SetLastError=true)]\n"
                       "  public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr "
                       "lpBuffer, int dwBufferLength);\n"
                       "}\n"
                       "\"@\n"
                       "}\n"
                       "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)\n"
                       "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)\n");
    QByteArray utf16le;
    // Each UTF-16 unit goes out low byte first, as -EncodedCommand expects: "$" is U+0024 and
    // becomes the bytes 0x24 0x00.
    for (const QChar c : script)
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    WindowsHostEmulator host;
    // An unusual code shows that the result is taken from this field and is not a fixed success.
    host.wininetNotifyExitCode = 5;
    const QStringList arguments{"-NoProfile", "-EncodedCommand", QString::fromLatin1(utf16le.toBase64())};
    QCOMPARE(runOn(host, kPowerShell, arguments).exitCode, 5);
    // The script calls InternetSetOption twice, yet one run counts as one notification.
    QCOMPARE(host.wininetNotifications, 1);
    QCOMPARE(host.notificationRuns(), 1);
    // The record holds the decoded text, module line included, so tests can compare it without
    // decoding.
    QCOMPARE(host.commands.first().scriptText, script);
    QVERIFY(host.problems.isEmpty());
}

void WindowsHostEmulatorTest::scriptedResults_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("cannotStart");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdErr");
    QTest::newRow("answer") << 0 << false << 3 << QStringLiteral("scripted");
    QTest::newRow("slow but in time") << 50 << false << 3 << QStringLiteral("scripted");
    // The delay of 400 ms exceeds the limit of 200 ms, so the scripted answer is dropped for code
    // 124. The message shows the limit as 0 seconds.
    QTest::newRow("past the limit") << 400 << false << 124 << QStringLiteral("timeout after 0s");
    // A program that cannot start gives code 1 and its own error text, whatever exit code was
    // scripted.
    QTest::newRow("cannot start") << 0 << true << 1
                                  << QStringLiteral("The system cannot find the file specified.");
}

void WindowsHostEmulatorTest::scriptedResults() {
    QFETCH(int, delayMs);
    QFETCH(bool, cannotStart);
    QFETCH(int, exitCode);
    QFETCH(QString, stdErr);
    WindowsHostEmulator host;
    WindowsHostEmulator::Scripted scripted;
    scripted.exitCode = 3;
    scripted.stdErr = QStringLiteral("scripted");
    scripted.delay = std::chrono::milliseconds(delayMs);
    scripted.cannotStart = cannotStart;
    host.answer(QStringLiteral("netstat"), scripted);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult result = testing::runToEnd(host.run(CommandSpec{
        QStringLiteral("C:\\Windows\\System32\\netstat.exe"), {QStringLiteral("-ano")}, false, 200ms}));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.stdErr, stdErr);
    QCOMPARE(result.failedToStart, cannotStart);
    // Only the lower bound is checked, so a slow machine does not fail the test: a delay of 50 ms
    // must take at least 50, and one of 400 at least the limit of 200.
    QVERIFY(clock.elapsed() >= std::min(delayMs, 200));
    QCOMPARE(host.commands.first().command.limit, std::optional<std::chrono::milliseconds>(200ms));
}

void WindowsHostEmulatorTest::scriptedResultNeverExcusesABrokenScript() {
    WindowsHostEmulator host;
    WindowsHostEmulator::Scripted yes;
    yes.stdOut = QStringLiteral("True");
    host.answer(QStringLiteral("administrator check"), yes);
    // This matches every command, so the broken script below would get "True" too if scripted
    // results were consulted before the text is checked.
    host.script([](const CommandSpec&) { return true; }, yes);
    QCOMPARE(powershell(host, kAdmin).stdOut, QStringLiteral("True"));
    // Placed after the good run; any earlier, it would apply to that run's comparison.
    QEXPECT_FAIL("", "a broken script is refused whatever is scripted", Continue);
    const ProcessResult broken =
        powershell(host, QString(kAdmin).replace(QStringLiteral("IsInRole"), QStringLiteral("IsInRol")));
    QCOMPARE(broken.exitCode, 1);
    QVERIFY(broken.stdOut.isEmpty());
}

void WindowsHostEmulatorTest::lateModelAnswerAfterTimeout() {
    WindowsHostEmulator host;
    host.adapters << WindowsHostEmulator::Adapter{
        .name = QStringLiteral("Ethernet"), .description = QStringLiteral("Intel"), .ifIndex = 12};
    WindowsHostEmulator::Scripted slow;
    // The delay is longer than the limit of 100 ms given below, so the caller has its timeout
    // before the work is done.
    slow.delay = 300ms;
    // The host works out the result from the script itself, so the late run can install a route.
    slow.modelAnswers = true;
    host.answer(QStringLiteral("install bypass route"), slow);
    const QString script = QStringLiteral(
        "New-NetRoute -DestinationPrefix '198.51.100.7/32' -NextHop "
        "'192.168.1.1' -InterfaceIndex 12 -RouteMetric 1 -PolicyStore ActiveStore "
        "-ErrorAction SilentlyContinue | Out-Null; if (-not (Get-NetRoute "
        "-DestinationPrefix '198.51.100.7/32' "
        "-ErrorAction SilentlyContinue)) { & 'C:\\Windows\\System32\\route.exe' add 198.51.100.7 mask "
        "255.255.255.255 192.168.1.1 metric 1 if 12 }");
    const ProcessResult result = testing::runToEnd(
        host.run(CommandSpec{kPowerShell,
                             {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), kModuleLine + script},
                             false,
                             100ms}));
    QCOMPARE(result.exitCode, 124);
    // At this point about 100 of the 300 ms have passed, so the route must not exist yet. Checking
    // later would make this depend on timing.
    QVERIFY(host.routes.isEmpty());
    // The command went on after its caller stopped waiting, and changed the machine.
    QTRY_COMPARE(host.routesTo(QStringLiteral("198.51.100.7/32")).size(), 1);
}

// Runs the tests with a core application and no display; its event loop is what runToEnd() and the
// delayed answers rely on.
QTEST_GUILESS_MAIN(WindowsHostEmulatorTest)
#include "tst_windows_host_emulator.moc"
