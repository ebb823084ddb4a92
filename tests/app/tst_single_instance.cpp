// One instance per user session, with two real processes: a second start raises the first and ends,
// and a lock and socket left behind by a crashed run do not block the next start.

#include "app/single_instance.h"
#include "single_instance_probe.h"
#include "support/child_process.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>

namespace {

constexpr std::chrono::seconds processLimit{20};

class Probe {
public:
    Probe(const QString& name, const QString& lockDirectory, const QString& mode) {
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        testing::endWithParent(_process);
        _process.start(QStringLiteral(SINGLE_INSTANCE_PROBE), {name, lockDirectory, mode});
    }
    ~Probe() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Waits until the probe has written `line`; false when it ends or the limit passes first.
    bool waitForLine(const QByteArray& line) {
        QDeadlineTimer deadline(processLimit);
        while (!_output.split('\n').contains(line)) {
            if (deadline.hasExpired() || _process.state() == QProcess::NotRunning)
                return false;
            _process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
            _output += _process.readAllStandardOutput();
        }
        return true;
    }

    bool waitForEnd() {
        return _process.waitForFinished(int(std::chrono::milliseconds(processLimit).count()));
    }
    QProcess& process() { return _process; }

private:
    QProcess _process;
    QByteArray _output;
};

// A name of its own for every test, so that parallel runs never meet.
QString uniqueName() {
    return QStringLiteral("vl-test-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartRaisesTheFirstAndEnds() {
        QTemporaryDir locks;
        const QString name = uniqueName();
        Probe first(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(first.waitForLine("PRIMARY"));

        Probe second(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), probe::kRaisedExitCode);

        QVERIFY(first.waitForLine("RAISED"));
        QVERIFY(first.waitForEnd());
        QCOMPARE(first.process().exitCode(), 0);
    }

    void leftoversOfACrashedRunDoNotBlockTheNextStart() {
        QTemporaryDir locks;
        const QString name = uniqueName();
        {
            Probe crashed(name, locks.path(), QStringLiteral("crash"));
            QVERIFY(crashed.waitForLine("PRIMARY"));
            QVERIFY(crashed.waitForEnd());
            QCOMPARE(crashed.process().exitStatus(), QProcess::CrashExit);
        }
        // The crash left its lock and, where sockets are files, its socket behind.
        QVERIFY(QFileInfo::exists(QDir(locks.path()).filePath(name + QStringLiteral(".lock"))));
        const QString socketFile = QDir(locks.path()).filePath(name + QStringLiteral(".socket"));
        QVERIFY(QFileInfo::exists(socketFile));

        Probe next(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(next.waitForLine("PRIMARY"));
        Probe later(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(later.waitForEnd());
        QCOMPARE(later.process().exitCode(), probe::kRaisedExitCode);
        QVERIFY(next.waitForLine("RAISED"));
    }

    // Sockets are files here: the instance talks only through its own directory, never through a
    // name in the temporary directory that everyone shares and another user could take first.
    void laterStartsTalkOnlyThroughTheUsersOwnDirectory() {
        QTemporaryDir locks;
        const QString name = uniqueName();
        QLocalServer squatter;
        QVERIFY(squatter.listen(name));
        QVERIFY(squatter.fullServerName().startsWith(QDir::tempPath()));

        Probe first(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(first.waitForLine("PRIMARY"));
        QVERIFY(QFileInfo(QDir(locks.path()).filePath(name + QStringLiteral(".socket"))).exists());
        Probe second(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitCode(), probe::kRaisedExitCode);
        QVERIFY(first.waitForLine("RAISED"));
        QVERIFY(QFileInfo::exists(squatter.fullServerName()));
        QVERIFY(!squatter.hasPendingConnections());
    }

    // A start that finds the lock held by a live process that never answers still ends as a second
    // instance: it must not drive the tunnel beside the first.
    void aLiveLockWithoutAnswerStillEndsTheSecondStart() {
        QTemporaryDir locks;
        const QString name = uniqueName();
        QLockFile held(QDir(locks.path()).filePath(name + QStringLiteral(".lock")));
        held.setStaleLockTime(0);
        QVERIFY(held.tryLock(0));

        Probe second(name, locks.path(), QStringLiteral("serve"));
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), probe::kUnansweredExitCode);
    }

    void theProgramsNamesAreStableAndShowNoPath() {
        const QString name = SingleInstance::perUserName();
        QVERIFY(name.startsWith(QStringLiteral("VpnLindra-")));
        QCOMPARE(name, SingleInstance::perUserName());
        QVERIFY(!name.contains(QDir::homePath()));
        const QString locks = SingleInstance::defaultLockDirectory();
        QVERIFY(!locks.isEmpty());
        QVERIFY(QDir(locks) != QDir::home());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
