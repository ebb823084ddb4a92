// Children of a test end with it: a test program that dies leaves no local backend running.

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

class ChildProcessesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Orphans of the probe come to this process, which can then wait for them and see how they
        // ended.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void backendEndsWhenItsTestAborts() {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.start(QStringLiteral(ORPHAN_PROBE_PROGRAM), QStringList{});
        QVERIFY(probe.waitForFinished(90'000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        const QByteArray output = probe.readAllStandardOutput();
        const auto match =
            QRegularExpression(QStringLiteral("^BACKEND_PID (\\d+)$"), QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(output));
        QVERIFY2(match.hasMatch(), probe.readAllStandardError().constData());
        const pid_t backend = match.captured(1).toInt();

        int status = 0;
        QElapsedTimer waited;
        waited.start();
        pid_t ended = 0;
        while ((ended = waitpid(backend, &status, WNOHANG)) == 0 && waited.elapsed() < 10'000)
            QTest::qSleep(20);
        if (ended == 0) {
            kill(backend, SIGKILL);
            waitpid(backend, &status, 0);
            QFAIL("the backend outlived its test program");
        }
        QCOMPARE(ended, backend);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
    }
};

QTEST_GUILESS_MAIN(ChildProcessesTest)
#include "tst_child_processes.moc"
