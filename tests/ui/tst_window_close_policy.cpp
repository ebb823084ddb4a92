// Closing the window and quitting: into the tray while the VPN is up, and the VPN down before the
// program ends. The VPN is the real session service over the scripted engine.

#include "session/vpn_service.h"
#include "support/fake_vpn_engine.h"
#include "support/test_support.h"
#include "ui/window_close_policy.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

using Operation = FakeVpnEngine::Operation;

QCoro::Task<> nothingToDo() {
    co_return;
}

// A session service over a scripted engine, and a close policy that disconnects through it.
struct Program {
    // The service calls the factory with a status callback and the test keeps a raw pointer to the
    // engine it gets back. The policy knows the service only through the disconnect lambda, so a
    // quit takes the same route as in the program: policy, service, scripted engine.
    explicit Program(WindowClosePolicyTimings timings = {})
        : service(std::make_unique<VpnService>(
              [] { return nothingToDo(); },
              [this](const AppVpnStatus& status) { view.connected = status.isConnected(); },
              [this](VpnEngine::StatusCallback onStatus) {
                  auto made = std::make_unique<FakeVpnEngine>(std::move(onStatus));
                  engine = made.get();
                  return made;
              })),
          policy([this] { return service->disconnect(QStringLiteral("APP_QUIT")); }, timings) {
        alive = engine;
        // State is copied inside the exitReady handler, so a test can check what held at the
        // moment of exit and not what became true later.
        QObject::connect(&policy, &WindowClosePolicy::exitReady, [this] {
            ++exits;
            lifecycleAtExit = service->lifecycle();
            callsAtExit = engine->calls();
        });
    }

    // Calls still held in the engine are released before the service goes. In the test of the
    // hanging disconnect, one is still waiting at this point.
    ~Program() {
        for (const Operation operation :
             {Operation::connect, Operation::disconnect, Operation::reconcile, Operation::probe}) {
            // Repeats until finish() returns false, as several calls of one kind may be held. The
            // QPointer is checked on each pass because releasing a call can run code that ends the
            // engine.
            while (alive && alive->finish(operation)) {
            }
        }
        // Destroyed by hand so that the events it leaves queued run while the view and the policy
        // still exist.
        service.reset();
        QCoreApplication::processEvents();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Brings the VPN up through the service. The status callback writes only to view, so the
    // policy has to be told by the setView() call here.
    void connect() {
        testing::runToEnd(service->connectUrl(QStringLiteral("vless://a")));
        QVERIFY(view.connected);
        policy.setView(view);
        // Taken after the connect, so its own clean disconnect is not counted: with 1 call here
        // and 2 after the quit, quitDisconnects() gives 1.
        disconnectsBeforeQuit = engine->count(QStringLiteral("disconnect"));
    }

    // The engine's disconnects since the VPN came up (a connect begins with a clean one).
    int quitDisconnects() const {
        return engine->count(QStringLiteral("disconnect")) - disconnectsBeforeQuit;
    }

    // Declared ahead of service: its nullptr initialiser would otherwise run after the factory and
    // wipe the pointer stored there.
    FakeVpnEngine* engine = nullptr;
    QPointer<FakeVpnEngine> alive;
    VpnView view;
    std::unique_ptr<VpnService> service;
    WindowClosePolicy policy;
    int exits = 0;
    int disconnectsBeforeQuit = 0;
    // Starts at a value no test expects at exit, so a missing exitReady can't pass for a finished
    // disconnect.
    VpnLifecycle lifecycleAtExit = VpnLifecycle::connecting;
    QStringList callsAtExit;
};

} // namespace

// In these tests windowCloseRequested() returns true when the program stays in the tray and false
// when it is quitting.
class WindowClosePolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quitWhileConnectedDisconnectsBeforeExiting() {
        Program program;
        program.connect();
        // Holding the disconnect stops the quit halfway, which lets the test see that no exit is
        // signalled before the engine has answered.
        program.engine->hold(Operation::disconnect);

        QSignalSpy disconnecting(&program.policy, &WindowClosePolicy::disconnectStarting);
        auto quit = program.policy.quit();
        QTRY_COMPARE(program.engine->waiting(Operation::disconnect), 1);
        QCOMPARE(disconnecting.count(), 1);
        QCOMPARE(program.exits, 0);

        QVERIFY(program.engine->finish(Operation::disconnect));
        testing::runToEnd(std::move(quit));
        QCOMPARE(program.exits, 1);
        QCOMPARE(program.lifecycleAtExit, VpnLifecycle::disconnected);
        QCOMPARE(program.callsAtExit.last(), QStringLiteral("disconnect"));
        QVERIFY(!program.view.connected);
    }

    void aSecondQuitWaitsForNothingAndEndsNothingTwice() {
        Program program;
        program.connect();
        program.engine->hold(Operation::disconnect);
        auto first = program.policy.quit();
        // This runs to its end while the first quit is still held, which shows that the second
        // does not wait for the disconnect.
        testing::runToEnd(program.policy.quit());
        QCOMPARE(program.exits, 0);
        // The view still says connected, which would normally keep the window in the tray; a quit
        // under way takes precedence.
        QVERIFY(!program.policy.windowCloseRequested());
        QTRY_COMPARE(program.engine->waiting(Operation::disconnect), 1);
        QVERIFY(program.engine->finish(Operation::disconnect));
        testing::runToEnd(std::move(first));
        QCOMPARE(program.exits, 1);
        QCOMPARE(program.quitDisconnects(), 1);
    }

    void aDisconnectThatHangsEndsTheProgramAtTheLimit() {
        // With a limit of 100 ms the quit has to finish by itself, since nothing in the test
        // releases the held disconnect.
        Program program(WindowClosePolicyTimings{std::chrono::milliseconds(100)});
        program.connect();
        program.engine->hold(Operation::disconnect);
        testing::runToEnd(program.policy.quit());
        QCOMPARE(program.exits, 1);
        // The call is still waiting, so the exit came from the limit and not from a disconnect
        // that completed.
        QCOMPARE(program.engine->waiting(Operation::disconnect), 1);
    }

    void closingWhileConnectedKeepsTheProgramInTheTrayAndSaysSoOnce() {
        Program program;
        program.connect();
        QSignalSpy told(&program.policy, &WindowClosePolicy::keptInTray);
        QVERIFY(program.policy.windowCloseRequested());
        QVERIFY(program.policy.windowCloseRequested());
        QCOMPARE(told.count(), 1);
        // A quit may finish only once events run, as in the disconnected case below, so they get
        // their chance before the zero counts are checked.
        QCoreApplication::processEvents();
        QCOMPARE(program.exits, 0);
        QCOMPARE(program.quitDisconnects(), 0);
        QVERIFY(program.view.connected);
    }

    void closingWhileAConnectRunsKeepsTheProgramInTheTray() {
        Program program;
        // The state is handed straight to the policy and no connect is started on the service: not
        // connected yet, but busy connecting.
        program.policy.setView(VpnView{false, true, {}});
        QVERIFY(program.policy.windowCloseRequested());
        QCOMPARE(program.exits, 0);
    }

    void closingWhileDisconnectedQuitsAtOnce() {
        Program program;
        QSignalSpy told(&program.policy, &WindowClosePolicy::keptInTray);
        QVERIFY(!program.policy.windowCloseRequested());
        // The request returns before the exit is certain to have been signalled, hence the
        // retrying comparison.
        QTRY_COMPARE(program.exits, 1);
        QCOMPARE(told.count(), 0);
        QCOMPARE(program.quitDisconnects(), 0);
    }

    // With no tray to come back from, a hidden window would be lost: closing quits, VPN down first.
    void closingWithoutATrayQuitsAndDisconnectsFirst() {
        Program program;
        program.connect();
        // The start is the same as in the tray test above; this flag alone turns the answer from
        // true to false.
        program.policy.setTrayAvailable(false);
        QVERIFY(!program.policy.windowCloseRequested());
        QTRY_COMPARE(program.exits, 1);
        QCOMPARE(program.lifecycleAtExit, VpnLifecycle::disconnected);
        QCOMPARE(program.quitDisconnects(), 1);
    }
};

QTEST_GUILESS_MAIN(WindowClosePolicyTest)
#include "tst_window_close_policy.moc"
