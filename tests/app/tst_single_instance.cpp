// One instance per user session, with two real processes: a second start raises the first and ends,
// a lock and socket left behind by a crashed run do not block the next start, and a second start
// writes only to a server of its own user, found where only that user can have put it.

#include "app/instance_server.h"
#include "app/single_instance.h"
#include "single_instance_probe.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <cstring>
#include <optional>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kServerLimitMs = 10'000;

// Reads from `fd` until its writer closes it or the limit passes.
QByteArray readAll(int fd) {
    QByteArray data;
    char buffer[256];
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, kServerLimitMs) > 0) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        data.append(buffer, got);
    }
    return data;
}

// A single-instance server in a child process of its own, listening at `path` and answering a raise
// request as the program does. With `user`, it runs as that user from the moment it listens, when
// the kernel takes the credentials a client sees; the socket file stays where it was made. It
// reports what it received: "connected:" and the bytes, once its client has gone.
class ForeignServer {
public:
    ForeignServer(const QString& path, std::optional<uid_t> user, gid_t group) {
        int ready[2];
        int report[2];
        if (pipe(ready) != 0 || pipe(report) != 0)
            return;
        const QByteArray socketPath = QFile::encodeName(path);
        _pid = fork();
        if (_pid == 0) {
            close(ready[0]);
            close(report[0]);
            serve(socketPath.constData(), user, group, ready[1], report[1]);
        }
        close(ready[1]);
        close(report[1]);
        _ready = ready[0];
        _report = report[0];
    }
    ~ForeignServer() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_ready);
        close(_report);
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    bool listening() { return _pid > 0 && readAll(_ready) == "listening"; }
    pid_t pid() const { return _pid; }
    QByteArray received() { return readAll(_report); }

private:
    // In the child: only plain system calls, then _exit.
    [[noreturn]] static void serve(const char* path, std::optional<uid_t> user, gid_t group, int ready,
                                   int report) {
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(10);
        if (user && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*user) != 0))
            _exit(11);
        if (listen(listener, 1) != 0 || write(ready, "listening", 9) != 9)
            _exit(12);
        close(ready);
        const int client = accept(listener, nullptr, nullptr);
        char received[128] = "connected:";
        size_t length = std::strlen(received);
        while (client >= 0 && length < sizeof received) {
            const ssize_t got = read(client, received + length, sizeof received - length);
            if (got <= 0)
                break;
            length += static_cast<size_t>(got);
            if (received[length - 1] == '\n') {
                if (write(client, "raised\n", 7) != 7)
                    _exit(13);
                break;
            }
        }
        if (write(report, received, length) != static_cast<ssize_t>(length))
            _exit(14);
        _exit(0);
    }

    pid_t _pid = -1;
    int _ready = -1;
    int _report = -1;
};

} // namespace

using namespace Qt::Literals::StringLiterals;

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

    void whichServerIsTrusted_data() {
        QTest::addColumn<unsigned long>("processId");
        QTest::addColumn<QString>("serverUser");
        QTest::addColumn<bool>("privatePlace");
        QTest::addColumn<QString>("ownUser");
        QTest::addColumn<unsigned long>("trusted");

        QTest::newRow("own uid") << 4321ul << u"1000"_s << true << u"1000"_s << 4321ul;
        QTest::newRow("another uid") << 4321ul << u"65534"_s << true << u"1000"_s << 0ul;
        QTest::newRow("a uid that begins like ours") << 4321ul << u"10000"_s << true << u"1000"_s << 0ul;
        QTest::newRow("root is another user") << 4321ul << u"0"_s << true << u"1000"_s << 0ul;
        QTest::newRow("own uid, folder others can write") << 4321ul << u"1000"_s << false << u"1000"_s << 0ul;
        QTest::newRow("server's user unknown") << 4321ul << u""_s << true << u"1000"_s << 0ul;
        QTest::newRow("both users unknown") << 4321ul << u""_s << true << u""_s << 0ul;
        QTest::newRow("server's process unknown") << 0ul << u"1000"_s << true << u"1000"_s << 0ul;
        QTest::newRow("own SID") << 4321ul << u"S-1-5-21-7-8-9-1001"_s << true << u"S-1-5-21-7-8-9-1001"_s
                                 << 4321ul;
        QTest::newRow("another SID") << 4321ul << u"S-1-5-21-7-8-9-1002"_s << true << u"S-1-5-21-7-8-9-1001"_s
                                     << 0ul;
        QTest::newRow("SYSTEM") << 4321ul << u"S-1-5-18"_s << true << u"S-1-5-21-7-8-9-1001"_s << 0ul;
    }

    void whichServerIsTrusted() {
        QFETCH(unsigned long, processId);
        QFETCH(QString, serverUser);
        QFETCH(bool, privatePlace);
        QFETCH(QString, ownUser);
        const host::InstanceServer server{processId, serverUser.toStdString(), privatePlace};
        QTEST(host::trustedInstanceServer(server, ownUser.toStdString()), "trusted");
    }

    void onlyTheUsersOwnServerIsAsked_data() {
        QTest::addColumn<bool>("asAnotherUser");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("asked");

        QTest::newRow("own user, private folder") << false << 0700 << true;
        QTest::newRow("another user") << true << 0700 << false;
        QTest::newRow("folder others can write") << false << 0777 << false;
    }

    // The first instance is stood in for by a server in a child process, so that it can run as
    // another user. Asked, it gets the raise request and the foreground right goes to its process;
    // not asked, it sees a connection and nothing else, and no process gets the right.
    void onlyTheUsersOwnServerIsAsked() {
        QFETCH(bool, asAnotherUser);
        QFETCH(int, folderMode);
        QFETCH(bool, asked);
        std::optional<uid_t> user;
        gid_t group = 0;
        if (asAnotherUser) {
            if (geteuid() != 0)
                QSKIP("a server of another user needs root to start it");
            const passwd* nobody = getpwnam("nobody");
            QVERIFY(nobody);
            user = nobody->pw_uid;
            group = nobody->pw_gid;
        }
        QTemporaryDir locks;
        QCOMPARE(chmod(QFile::encodeName(locks.path()).constData(), static_cast<mode_t>(folderMode)), 0);
        const QString name = uniqueName();
        QLockFile held(QDir(locks.path()).filePath(name + QStringLiteral(".lock")));
        held.setStaleLockTime(0);
        QVERIFY(held.tryLock(0));
        ForeignServer server(QDir(locks.path()).filePath(name + QStringLiteral(".socket")), user, group);
        QVERIFY(server.listening());

        SingleInstanceTimings timings;
        timings.reachLimit = std::chrono::seconds(2);
        timings.answerLimit = std::chrono::seconds(2);
        SingleInstance instance(name, locks.path(), timings);
        QList<unsigned long> handedTo;
        instance.setForegroundHandOff([&handedTo](unsigned long processId) { handedTo << processId; });
        QCOMPARE(testing::runToEnd(instance.claim()), SingleInstance::Role::secondary);

        QCOMPARE(instance.raiseAcknowledged(), asked);
        QCOMPARE(server.received(), asked ? QByteArray("connected:raise\n") : QByteArray("connected:"));
        QCOMPARE(handedTo, asked ? QList<unsigned long>{static_cast<unsigned long>(server.pid())}
                                 : QList<unsigned long>{});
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
