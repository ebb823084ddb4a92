#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

// The Windows stand-in itself: reg.exe's answers, and scripted results with their time limits.
class WindowsHostEmulatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void regAnswersLikeRegExe_data();
    void regAnswersLikeRegExe();
    void scriptedResults_data();
    void scriptedResults();
};

void WindowsHostEmulatorTest::regAnswersLikeRegExe_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");
    QTest::newRow("text value") << QStringLiteral("ProxyServer") << 0
                                << QStringLiteral("    ProxyServer    REG_SZ    127.0.0.1:10809\r\n");
    QTest::newRow("double word, any letter case") << QStringLiteral("proxyENABLE") << 0
                                                  << QStringLiteral("    ProxyEnable    REG_DWORD    0x11\r\n");
    QTest::newRow("missing value") << QStringLiteral("ProxyOverride") << 1 << QString();
}

void WindowsHostEmulatorTest::regAnswersLikeRegExe() {
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    WindowsHostEmulator host;
    host.setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("127.0.0.1:10809"));
    host.setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("17"));
    CommandSpec query{QStringLiteral("reg"),
                      {QStringLiteral("query"), WindowsHostEmulator::kInternetSettingsKey, QStringLiteral("/v"), name},
                      false,
                      std::nullopt};
    const ProcessResult result = testing::runToEnd(host.run(query));
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(result.stdOut.contains(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n")));
        QVERIFY2(result.stdOut.contains(line), qPrintable(result.stdOut));
    } else {
        QCOMPARE(result.stdErr,
                 QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n"));
    }
    QCOMPARE(host.commands.size(), 1);
    QCOMPARE(host.commands.first().command.arguments, query.arguments);
}

void WindowsHostEmulatorTest::scriptedResults_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("cannotStart");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdErr");
    QTest::newRow("answer") << 0 << false << 3 << QStringLiteral("scripted");
    QTest::newRow("slow but in time") << 50 << false << 3 << QStringLiteral("scripted");
    QTest::newRow("past the limit") << 400 << false << 124 << QStringLiteral("timeout after 0s");
    QTest::newRow("cannot start") << 0 << true << 1 << QStringLiteral("The system cannot find the file specified.");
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
    host.scriptProgram(QStringLiteral("netstat"), scripted);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult result =
        testing::runToEnd(host.run(CommandSpec{QStringLiteral("netstat"), {QStringLiteral("-ano")}, true, 200ms}));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.stdErr, stdErr);
    QCOMPARE(result.failedToStart, cannotStart);
    QVERIFY(clock.elapsed() >= std::min(delayMs, 200));
    QVERIFY(host.commands.first().command.runInShell);
    QCOMPARE(host.commands.first().command.limit, std::optional<std::chrono::milliseconds>(200ms));
}

QTEST_GUILESS_MAIN(WindowsHostEmulatorTest)
#include "tst_windows_host_emulator.moc"
