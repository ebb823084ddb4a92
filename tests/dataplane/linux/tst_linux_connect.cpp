// The README's run command as root, and with it the whole chain on Linux: scripts/run makes the
// world of network namespaces (scripts/world-run) and starts this program in place of vpn_lindra,
// with a private keyring and a virtual display. It is vpn_lindra's own (`app::Program`): it signs in
// against the local backend behind the VPN server's address, and its power button connects the
// machine for real. Then a plain
// program (curl) that knows nothing of any proxy leaves from the server's exit address, a name
// resolves through the tunnel, IPv6 goes nowhere; the power button again, and the machine is as it
// was: the echo sees the client's own address, and no table, core or session file of ours is left.

#include "app/program.h"
#include "app_driver.h"
#include "ui_harness.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kClientIp = u"10.77.0.2"_s;
const QString kExitIp = u"10.88.0.5"_s;

class ProgramWindow : public ui_testing::WindowDriver {
public:
    QQuickWindow* window() const override { return _window; }
    void shown(QQuickWindow* window) { _window = window; }

private:
    QPointer<QQuickWindow> _window;
};

struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return outcome;
}

// What the echo sees of curl, a program that knows no proxy; "" without an answer.
QString echoSeenBy(const QString& url) {
    const Outcome curl =
        run(u"curl"_s, {u"--silent"_s, u"--fail"_s, u"--max-time"_s, u"4"_s, u"--noproxy"_s, u"*"_s, url});
    return curl.exitCode == 0 ? curl.output : QString();
}

} // namespace

class LinuxConnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void powerButtonConnectsTheMachine();
    void powerButtonDisconnectsAndLeavesNothing();

private:
    QString shown() const {
        return ui_testing::visibleTexts(_app.window() ? _app.window()->contentItem() : nullptr)
            .join(u" | "_s);
    }
    QString sessionFolder() const {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
            .filePath(u"vpnlindra_v2ray"_s);
    }

    std::unique_ptr<app::Program> _program;
    ProgramWindow _app;
};

void LinuxConnectTest::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("VL_WORLD_DIR").isEmpty(), "run inside scripts/world-run");
    QCOMPARE(echoSeenBy(u"https://echo.lindra.test/"_s), kClientIp);
    _program = std::make_unique<app::Program>();
    connect(_program.get(), &app::Program::firstFrameShown, this,
            [this](QQuickWindow* window) { _app.shown(window); });
    _program->start();
    QTRY_VERIFY_WITH_TIMEOUT(_app.window(), 20000);
    QTRY_VERIFY(_app.find(u"signInScreen"_s));
    QVERIFY(_app.click(u"emailField"_s));
    _app.type(u"paid@example.com"_s);
    QVERIFY(_app.click(u"loginButton"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(_app.find(u"subscriptionPill"_s), qPrintable(shown()), 20000);
}

void LinuxConnectTest::powerButtonConnectsTheMachine() {
    const QString unprotected = _app.text(u"statusLine"_s);
    QVERIFY(_app.click(u"powerButton"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(_app.text(u"statusLine"_s) != unprotected &&
                                  !_app.find(u"powerButton"_s)->property("busy").toBool(),
                              qPrintable(shown()), 60000);
    QVERIFY2(_app.find(u"powerButton"_s)->property("connected").toBool(), qPrintable(shown()));
    QVERIFY2(!_app.find(u"connectError"_s), qPrintable(shown()));
    QVERIFY(_app.screenshot(u"linux_connected"_s));

    QCOMPARE(echoSeenBy(u"https://echo.lindra.test/"_s), kExitIp);
    const Outcome name = run(u"getent"_s, {u"ahostsv4"_s, u"dns.lindra.test"_s});
    QVERIFY2(name.exitCode == 0 && name.output.startsWith(u"10.88.0.7"_s), qPrintable(name.output));
    QCOMPARE(echoSeenBy(u"https://echo6.lindra.test/"_s), QString());
    QVERIFY(run(u"nft"_s, {u"list"_s, u"tables"_s}).output.contains(u"table inet vpnlindra"_s));
    QVERIFY(QFile::exists(QDir(sessionFolder()).filePath(u"xray.pid"_s)));
}

void LinuxConnectTest::powerButtonDisconnectsAndLeavesNothing() {
    QFile pidFile(QDir(sessionFolder()).filePath(u"xray.pid"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 core = pidFile.readAll().toLongLong();
    QVERIFY(core > 1);
    QVERIFY(_app.click(u"powerButton"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(!_app.find(u"powerButton"_s)->property("connected").toBool() &&
                                  !_app.find(u"powerButton"_s)->property("busy").toBool(),
                              qPrintable(shown()), 30000);
    QVERIFY(_app.screenshot(u"linux_disconnected"_s));

    QCOMPARE(echoSeenBy(u"https://echo.lindra.test/"_s), kClientIp);
    QVERIFY(!echoSeenBy(u"https://echo6.lindra.test/"_s).isEmpty());
    QVERIFY(!run(u"nft"_s, {u"list"_s, u"tables"_s}).output.contains(u"vpnlindra"_s));
    const QStringList left = QDir(sessionFolder()).entryList(QDir::Files);
    QVERIFY2(left == QStringList{u"diag.log"_s}, qPrintable(left.join(u", "_s)));
    QTRY_VERIFY2(!QFile::exists(u"/proc/%1/exe"_s.arg(core)) ||
                     QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(core)).isEmpty(),
                 "the core still runs");
}

QTEST_MAIN(LinuxConnectTest)
#include "tst_linux_connect.moc"
