/*
 * Starts real child processes, so it needs a Unix-like system with sh, sleep and /proc. One half
 * checks what a command run reports: exit code, both output streams, literal arguments, a failed
 * start and a timeout that leaves the child alive. The other half checks the launcher, whose
 * handle can terminate the process but does not end it when dropped. The asynchronous calls are
 * driven to their end by testing::runToEnd().
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "platform/process_command_runner.h"
#include "platform/process_core_launcher.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// The /proc entry of an ended process stays until its parent has reaped it, so false means both
// ended and reaped.
bool processExists(qint64 pid) {
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// The real runner behind the engine's timed command runs, and the real launcher of the core.
class ProcessRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalEnd();
    void shellOnlyWhenAsked_data();
    void shellOnlyWhenAsked();
    void shellKeepsArgumentsLiteral();
    void missingExecutable();
    void timeoutLeavesChildRunningAndReapsIt();
    void timeoutTextUsesWholeSeconds();
    void launcherStartsAndTerminates();
    void launcherReportsStartFailure();
    void droppedHandleLeavesCoreRunning();
};

void ProcessRunnerTest::normalEnd() {
    ProcessCommandRunner runner;
    // Different text on each stream and an unusual exit code would reveal swapped streams or a
    // lost code. The Cyrillic text checks the decoding of the output.
    const QStringList arguments{QStringLiteral("-c"),
                                QStringLiteral("printf 'Привет'; printf 'err' >&2; exit 7")};
    const ProcessResult result =
        testing::runToEnd(WindowsVpnEngine::_runTimed(runner, QStringLiteral("sh"), arguments, 5s));
    QCOMPARE(result.exitCode, 7);
    QCOMPARE(result.stdOut, QStringLiteral("Привет"));
    QCOMPARE(result.stdErr, QStringLiteral("err"));
}

void ProcessRunnerTest::shellOnlyWhenAsked_data() {
    QTest::addColumn<bool>("shell");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("through the shell") << true << 0;
    // Without a shell there is no such program to start, which is reported as exit code 1 with an
    // explanation in stdErr.
    QTest::newRow("direct") << false << 1;
}

void ProcessRunnerTest::shellOnlyWhenAsked() {
    // "command" is a shell built-in, not a program: it runs only through the shell.
    QFETCH(bool, shell);
    QFETCH(int, exitCode);
    ProcessCommandRunner runner;
    const QStringList arguments{QStringLiteral("-v"), QStringLiteral("sh")};
    const ProcessResult result =
        testing::runToEnd(runner.run(CommandSpec{QStringLiteral("command"), arguments, shell, 5s}));
    QCOMPARE(result.exitCode, exitCode);
    if (shell)
        QVERIFY(result.stdOut.trimmed().endsWith(QStringLiteral("sh")));
    else
        QVERIFY(!result.stdErr.isEmpty());
}

void ProcessRunnerTest::shellKeepsArgumentsLiteral() {
    ProcessCommandRunner runner;
    // A shell reading these unquoted would merge the two blanks, expand $HOME, end the command at
    // the semicolon and wait for a closing quote. Getting them back unchanged shows that each one
    // is quoted.
    const QStringList arguments{QStringLiteral("a  b"), QStringLiteral("$HOME;"), QStringLiteral("it's")};
    const ProcessResult result =
        testing::runToEnd(runner.run(CommandSpec{QStringLiteral("echo"), arguments, true, 5s}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.stdOut, QStringLiteral("a  b $HOME; it's\n"));
}

void ProcessRunnerTest::missingExecutable() {
    ProcessCommandRunner runner;
    // A program that cannot be started yields an ordinary result with exit code 1, not an
    // exception, unlike the launcher below.
    const ProcessResult result = testing::runToEnd(
        WindowsVpnEngine::_runTimed(runner, QStringLiteral("no-such-program-here"), {}, 5s));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.stdOut, QString());
    QVERIFY(result.stdErr.contains(QStringLiteral("No such file or directory")));
}

void ProcessRunnerTest::timeoutLeavesChildRunningAndReapsIt() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString marker = dir.filePath(QStringLiteral("done"));
    // The shell writes its own pid first, so the test can follow it after the runner has given up.
    // It then outlasts the 200 ms limit and prints once more before creating the marker, so the
    // marker also shows that late output does not stop the script.
    const QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral("echo $$ > '%1'; sleep 0.6; echo late; touch '%2'").arg(pidFile, marker)};
    ProcessCommandRunner runner;
    QElapsedTimer clock;
    clock.start();
    const ProcessResult result =
        testing::runToEnd(WindowsVpnEngine::_runTimed(runner, QStringLiteral("sh"), arguments, 200ms));
    QVERIFY(clock.elapsed() >= 200);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(result.exitCode, 124);
    QCOMPARE(result.stdOut, QString());
    // The text counts whole seconds, so 200 ms is given as 0s.
    QCOMPARE(result.stdErr, QStringLiteral("timeout after 0s"));
    // The runner still keeps track of the child it stopped waiting for. The count returns to zero
    // once that child has ended.
    QCOMPARE(ProcessCommandRunner::lateChildren(), 1);

    QFile pid(pidFile);
    QTRY_VERIFY(pid.exists());
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const qint64 childPid = pid.readAll().trimmed().toLongLong();
    QVERIFY(childPid > 0);

    // Not killed: it finishes its work. Not leaked: it is reaped, so not even a zombie remains.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(childPid), 5000);
    QTRY_COMPARE(ProcessCommandRunner::lateChildren(), 0);
}

void ProcessRunnerTest::timeoutTextUsesWholeSeconds() {
    QCOMPARE(timeoutText(8s), QStringLiteral("timeout after 8s"));
    // The fraction is cut off, not rounded: 1999 ms gives 1s.
    QCOMPARE(timeoutText(1999ms), QStringLiteral("timeout after 1s"));
}

void ProcessRunnerTest::launcherStartsAndTerminates() {
    QTemporaryDir dir;
    ProcessCoreLauncher launcher;
    // The file name is relative, so it appears in the temporary directory only if the launcher set
    // the working directory. The long sleep keeps the process alive until it is terminated.
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("pwd > here; sleep 30")};
    auto core = testing::runToEnd(launcher.start(QStringLiteral("sh"), arguments, dir.path()));
    QVERIFY(core->pid() > 0);
    QVERIFY(core->isRunning());
    // The spy is attached before terminate(), so the signal cannot be missed.
    QSignalSpy exited(core.get(), &CoreProcess::exited);
    QTRY_VERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("here"))));
    core->terminate();
    QTRY_COMPARE(exited.count(), 1);
    QVERIFY(!core->isRunning());
}

void ProcessRunnerTest::launcherReportsStartFailure() {
    ProcessCoreLauncher launcher;
    // Caught by hand because the kind and the message of the error are checked too. QFAIL is
    // reached only if the start did not throw.
    try {
        testing::runToEnd(launcher.start(QStringLiteral("/nonexistent/xray.exe"), {}, QDir::tempPath()));
        QFAIL("starting a missing program must fail");
    } catch (const AppError& error) {
        QCOMPARE(error.kind(), AppError::Kind::Plain);
        QVERIFY(!error.message().isEmpty());
    }
}

void ProcessRunnerTest::droppedHandleLeavesCoreRunning() {
    ProcessCoreLauncher launcher;
    const QStringList arguments{QStringLiteral("30")};
    qint64 pid = 0;
    {
        auto core = testing::runToEnd(launcher.start(QStringLiteral("sleep"), arguments, QDir::tempPath()));
        // The pid is kept because the handle is destroyed at the end of this scope.
        pid = core->pid();
    }
    // Gives the process time to disappear, should dropping the handle have ended it.
    QTest::qWait(100);
    QVERIFY(processExists(pid));
    ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY(!processExists(pid));
}

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "tst_process_runner.moc"
