#include "session/vpn_service.h"

#include "support/fake_vpn_engine.h"
#include "support/test_support.h"

#include <QPointer>
#include <QtTest>

#include <stdexcept>

using namespace std::chrono_literals;
using Operation = FakeVpnEngine::Operation;

// The one way in for tests: a tunnel whose exit address was once seen, which nothing in the
// application can produce yet.
class VpnServiceTestAccess {
public:
    static void markExitIpSeen(VpnService& service) { service._exitIpSeen = true; }
};

namespace {

// A grace period that ends within a test, a health period that never does unless a test shortens
// it, and limits that run out quickly.
VpnServiceTimings quickTimings() {
    VpnServiceTimings timings;
    timings.grace = 20ms;
    timings.healthPeriod = 10s;
    timings.reconcileLimit = 50ms;
    timings.disconnectLimit = 50ms;
    return timings;
}

// The lines written to the standard output while `act` runs. Checks belong after it: a failing
// check inside would write its message into the capture.
QStringList logged(const std::function<void()>& act) {
    testing::StdoutCapture capture;
    act();
    return capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool waitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

// How a task that runs on its own ended.
struct Ending {
    bool done = false;
    std::optional<QString> failure;
};

QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Ending> ending) {
    try {
        co_await std::move(task);
    } catch (const AppError& error) {
        ending->failure = error.text();
    }
    ending->done = true;
}

std::shared_ptr<Ending> started(QCoro::Task<> task) {
    auto ending = std::make_shared<Ending>();
    track(std::move(task), ending);
    return ending;
}

QCoro::Task<> nothingToDo() {
    co_return;
}

FakeVpnEngine::Outcome failing(AppError error) {
    return {false, std::move(error)};
}

// A service over a scripted engine, with every report and dead-tunnel notice it hands its owner.
struct Session {
    explicit Session(VpnServiceTimings timings = quickTimings()) {
        service = std::make_unique<VpnService>(
            [this] {
                ++deadTunnelNotices;
                return nothingToDo();
            },
            [this](const AppVpnStatus& status) { reports.append(status); },
            [this](VpnEngine::StatusCallback onStatus) {
                auto made = std::make_unique<FakeVpnEngine>(std::move(onStatus));
                engine = made.get();
                return made;
            },
            timings);
        alive = engine;
        engine->setOutcome(Operation::probe, {true, std::nullopt});
    }

    // Ends whatever a test left waiting, so that no coroutine outlives its test.
    ~Session() {
        service.reset();
        for (const Operation operation :
             {Operation::connect, Operation::disconnect, Operation::reconcile, Operation::probe}) {
            while (alive && alive->finish(operation)) {
            }
        }
        QCoreApplication::processEvents();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void connect() { testing::runToEnd(service->connectUrl(QStringLiteral("vless://a"))); }

    FakeVpnEngine* engine = nullptr;
    QPointer<FakeVpnEngine> alive;
    QList<AppVpnStatus> reports;
    int deadTunnelNotices = 0;
    std::unique_ptr<VpnService> service;
};

const QString kLimitReached = QStringLiteral("TimeoutException after 0:00:00.050000: Future not completed");

} // namespace

class VpnServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void constructionDoesNothing();
    void twoQuickConnects_data();
    void twoQuickConnects();
    void connectAfterDisposeDoesNothing();
    void userDisconnectDuringConnect();
    void teardownsRunOneAtATime();
    void watchdogRequests_data();
    void watchdogRequests();
    void engineReports_data();
    void engineReports();
    void initializeOnce_data();
    void initializeOnce();
    void connectPreparation_data();
    void connectPreparation();
    void connectFailurePassedOn_data();
    void connectFailurePassedOn();
    void backgroundPausesAndResumeProbes_data();
    void backgroundPausesAndResumeProbes();
    void failedProbesOnlyReport();
    void deadTunnelTeardown();
    void graceIsWrittenInSeconds();
    void requestPermissionAsksNothing();
    void engineOutlivesDisposedService();
    void serviceDestroyedWhileConnecting();
};

void VpnServiceTest::constructionDoesNothing() {
    std::unique_ptr<Session> session;
    const QStringList lines = logged([&] { session = std::make_unique<Session>(); });
    QCOMPARE(lines, QStringList());
    QCOMPARE(session->engine->calls(), QStringList());
    QCOMPARE(session->service->lifecycle(), VpnLifecycle::disconnected);
    QCOMPARE(session->service->generation(), qint64(0));
}

void VpnServiceTest::twoQuickConnects_data() {
    QTest::addColumn<bool>("lockHeld");
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QStringList>("released");
    QTest::addColumn<int>("session");

    QTest::newRow("first body already waiting for the engine")
        << false
        << QStringList{QStringLiteral("VPN_SESSION_START generation=1"),
                       QStringLiteral("VPN_STATE CONNECTING"),
                       QStringLiteral("VPN_SESSION_START generation=2")}
        << QStringList{QStringLiteral("VPN_STATE CONNECTED"),
                       QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=2 grace_s=0")}
        << 2;
    QTest::newRow("both waiting for a teardown")
        << true
        << QStringList{QStringLiteral("VPN_USER_DISCONNECT generation=0"),
                       QStringLiteral("VPN_DISCONNECT_SOURCE=USER_BUTTON"),
                       QStringLiteral("VPN_STATE DISCONNECTING"),
                       QStringLiteral("VPN_SESSION_START generation=2"),
                       QStringLiteral("VPN_STATE CONNECTING"),
                       QStringLiteral("VPN_SESSION_START generation=3")}
        << QStringList{QStringLiteral("CONNECT_STALE_IGNORED generation=2"),
                       QStringLiteral("VPN_STATE CONNECTED"),
                       QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=3 grace_s=0")}
        << 3;
}

void VpnServiceTest::twoQuickConnects() {
    QFETCH(bool, lockHeld);
    QFETCH(QStringList, requested);
    QFETCH(QStringList, released);
    QFETCH(int, session);
    Session s;
    s.service->setAppResumed(true);
    const Operation blocking = lockHeld ? Operation::disconnect : Operation::reconcile;
    s.engine->hold(blocking);

    std::shared_ptr<Ending> first;
    std::shared_ptr<Ending> second;
    const QStringList requestLines = logged([&] {
        if (lockHeld)
            started(s.service->disconnect(QStringLiteral("USER_BUTTON")));
        first = started(s.service->connectUrl(QStringLiteral("vless://first")));
        second = started(s.service->connectUrl(QStringLiteral("vless://second")));
    });
    QCOMPARE(requestLines, requested);
    QVERIFY(!first->done);
    QVERIFY(!second->done);

    const QStringList releaseLines = logged([&] {
        s.engine->hold(blocking, false);
        s.engine->finish(blocking);
    });
    QCOMPARE(releaseLines, released);
    QVERIFY(first->done && !first->failure);
    QVERIFY(second->done && !second->failure);
    QCOMPARE(s.engine->count(QStringLiteral("connect vless://first")), 0);
    QCOMPARE(s.engine->count(QStringLiteral("connect vless://second")), 1);
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::connected);

    bool probed = false;
    const QStringList watchLines = logged([&] {
        probed = waitUntil([&] { return s.engine->count(QStringLiteral("probeTunnelAlive")) == 1; });
    });
    QVERIFY(probed);
    QCOMPARE(watchLines, (QStringList{QStringLiteral("HEALTH_WATCH_START generation=%1").arg(session),
                                      QStringLiteral("HEALTH_WATCH_OK generation=%1").arg(session)}));
}

void VpnServiceTest::connectAfterDisposeDoesNothing() {
    Session s;
    s.service->dispose();
    const QStringList callsBefore = s.engine->calls();
    const QStringList lines =
        logged([&] { testing::runToEnd(s.service->connectUrl(QStringLiteral("vless://a"))); });
    QCOMPARE(lines, QStringList());
    QCOMPARE(s.engine->calls(), callsBefore);
    QCOMPARE(s.service->generation(), qint64(1));
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::disconnected);
}

void VpnServiceTest::userDisconnectDuringConnect() {
    Session s;
    s.service->setAppResumed(true);
    s.engine->hold(Operation::connect);
    const auto connecting = started(s.service->connectUrl(QStringLiteral("vless://a")));
    const QStringList beforeDisconnect{QStringLiteral("reconcileExistingSession startup"),
                                       QStringLiteral("reconcileExistingSession before_connect"),
                                       QStringLiteral("disconnect"), QStringLiteral("connect vless://a")};
    QCOMPARE(s.engine->calls(), beforeDisconnect);

    std::shared_ptr<Ending> disconnecting;
    const QStringList requestLines =
        logged([&] { disconnecting = started(s.service->disconnect(QStringLiteral("USER_BUTTON"))); });
    QCOMPARE(requestLines, (QStringList{QStringLiteral("VPN_USER_DISCONNECT generation=1"),
                                        QStringLiteral("VPN_DISCONNECT_SOURCE=USER_BUTTON"),
                                        QStringLiteral("VPN_STATE DISCONNECTING")}));
    QCOMPARE(s.service->generation(), qint64(2));
    QCOMPARE(s.engine->calls(), beforeDisconnect);
    QVERIFY(!disconnecting->done);

    const QStringList teardownLines = logged([&] {
        s.engine->finish(Operation::connect);
        QTest::qWait(100);
    });
    QCOMPARE(teardownLines, QStringList{QStringLiteral("VPN_STATE DISCONNECTED")});
    QVERIFY(connecting->done && !connecting->failure);
    QVERIFY(disconnecting->done && !disconnecting->failure);
    QCOMPARE(s.engine->calls(), beforeDisconnect + QStringList{QStringLiteral("disconnect")});
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::disconnected);
}

void VpnServiceTest::teardownsRunOneAtATime() {
    Session s;
    s.engine->hold(Operation::disconnect);
    std::vector<std::shared_ptr<Ending>> requests;
    const QStringList requestLines = logged([&] {
        for (const char* source : {"USER_BUTTON", "CONNECT_ERROR", "SCREEN_DISPOSE"})
            requests.push_back(started(s.service->disconnect(QString::fromLatin1(source))));
    });
    QCOMPARE(requestLines, (QStringList{QStringLiteral("VPN_USER_DISCONNECT generation=0"),
                                        QStringLiteral("VPN_DISCONNECT_SOURCE=USER_BUTTON"),
                                        QStringLiteral("VPN_STATE DISCONNECTING"),
                                        QStringLiteral("VPN_DISCONNECT_SOURCE=CONNECT_ERROR"),
                                        QStringLiteral("VPN_DISCONNECT_SOURCE=SCREEN_DISPOSE")}));
    QCOMPARE(s.service->generation(), qint64(3));

    // Each release wakes both remaining waiters; the first takes the lock, the other waits again.
    const QList<QStringList> releaseLines{{QStringLiteral("VPN_STATE DISCONNECTED")}, {}, {}};
    for (std::size_t released = 0; released < requests.size(); ++released) {
        QCOMPARE(s.engine->waiting(Operation::disconnect), 1);
        QVERIFY(!requests[released]->done);
        const QStringList written = logged([&] { s.engine->finish(Operation::disconnect); });
        QCOMPARE(written, releaseLines[qsizetype(released)]);
        QVERIFY(requests[released]->done && !requests[released]->failure);
    }
    QCOMPARE(s.engine->count(QStringLiteral("disconnect")), 3);
    QCOMPARE(s.engine->waiting(Operation::disconnect), 0);
}

void VpnServiceTest::watchdogRequests_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("expected"); // -1: no expected generation
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("accepted");

    const QString connected = QStringLiteral("connected");
    const QString connecting = QStringLiteral("connecting");
    const QString disconnecting = QStringLiteral("disconnecting");
    QTest::newRow("health watch of an older session")
        << connected << QStringLiteral("HEALTH_WATCH") << 0
        << QStringList{QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=0")} << false;
    QTest::newRow("dead tunnel of an older session")
        << connected << QStringLiteral("DEAD_TUNNEL") << 0
        << QStringList{QStringLiteral("DEAD_TUNNEL_STALE_IGNORED generation=0")} << false;
    QTest::newRow("connect time-out of an older session")
        << connected << QStringLiteral("CONNECT_TIMEOUT") << 0
        << QStringList{QStringLiteral("CONNECT_TIMEOUT_STALE_IGNORED generation=0")} << false;
    QTest::newRow("health watch while connecting")
        << connecting << QStringLiteral("HEALTH_WATCH") << 1
        << QStringList{QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=1")} << false;
    QTest::newRow("connect time-out while connecting")
        << connecting << QStringLiteral("CONNECT_TIMEOUT") << -1
        << QStringList{QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=1")} << false;
    QTest::newRow("dead tunnel while connecting")
        << connecting << QStringLiteral("DEAD_TUNNEL") << -1
        << QStringList{QStringLiteral("DEAD_TUNNEL_IGNORED reason=connecting")} << false;
    QTest::newRow("health watch while disconnecting")
        << disconnecting << QStringLiteral("HEALTH_WATCH") << 2
        << QStringList{QStringLiteral("DEAD_TUNNEL_IGNORED reason=already_disconnecting")} << false;
    QTest::newRow("health watch of the current session")
        << connected << QStringLiteral("HEALTH_WATCH") << -1
        << QStringList{QStringLiteral("VPN_DISCONNECT_SOURCE=HEALTH_WATCH"),
                       QStringLiteral("VPN_STATE DISCONNECTING"), QStringLiteral("VPN_STATE DISCONNECTED")}
        << true;
    QTest::newRow("screen dispose while connecting")
        << connecting << QStringLiteral("SCREEN_DISPOSE") << -1
        << QStringList{QStringLiteral("VPN_DISCONNECT_SOURCE=SCREEN_DISPOSE"),
                       QStringLiteral("VPN_STATE DISCONNECTING")}
        << true;
    QTest::newRow("connect error while disconnecting")
        << disconnecting << QStringLiteral("CONNECT_ERROR") << -1
        << QStringList{QStringLiteral("VPN_DISCONNECT_SOURCE=CONNECT_ERROR")} << true;
}

void VpnServiceTest::watchdogRequests() {
    QFETCH(QString, state);
    QFETCH(QString, source);
    QFETCH(int, expected);
    QFETCH(QStringList, lines);
    QFETCH(bool, accepted);
    Session s;
    if (state == QStringLiteral("connecting"))
        s.engine->hold(Operation::connect);
    started(s.service->connectUrl(QStringLiteral("vless://a")));
    if (state == QStringLiteral("disconnecting")) {
        s.engine->hold(Operation::disconnect);
        started(s.service->disconnect(QStringLiteral("USER_BUTTON")));
    }
    const qint64 generation = s.service->generation();
    const VpnLifecycle lifecycle = s.service->lifecycle();
    const QStringList calls = s.engine->calls();

    std::optional<qint64> expectedGeneration;
    if (expected >= 0)
        expectedGeneration = expected;
    const QStringList written = logged([&] { started(s.service->disconnect(source, expectedGeneration)); });
    QCOMPARE(written, lines);
    QCOMPARE(s.service->generation(), generation + (accepted ? 1 : 0));
    if (!accepted) {
        QCOMPARE(s.service->lifecycle(), lifecycle);
        QCOMPARE(s.engine->calls(), calls);
    }
}

void VpnServiceTest::engineReports_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("report");
    QTest::addColumn<VpnLifecycle>("lifecycle");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("connected in lower case while connecting")
        << QStringLiteral("connecting") << QStringLiteral("connected") << VpnLifecycle::connected
        << QStringList{QStringLiteral("VPN_STATE CONNECTED")};
    QTest::newRow("disconnected while connected")
        << QStringLiteral("connected") << QStringLiteral("DISCONNECTED") << VpnLifecycle::connected
        << QStringList();
    QTest::newRow("disconnected while connecting")
        << QStringLiteral("connecting") << QStringLiteral("DISCONNECTED") << VpnLifecycle::connecting
        << QStringList();
    QTest::newRow("connected while disconnected")
        << QStringLiteral("disconnected") << QStringLiteral("CONNECTED") << VpnLifecycle::disconnected
        << QStringList();
}

void VpnServiceTest::engineReports() {
    QFETCH(QString, state);
    QFETCH(QString, report);
    QFETCH(VpnLifecycle, lifecycle);
    QFETCH(QStringList, lines);
    Session s;
    if (state == QStringLiteral("connecting"))
        s.engine->hold(Operation::connect);
    if (state != QStringLiteral("disconnected"))
        started(s.service->connectUrl(QStringLiteral("vless://a")));

    const QStringList written = logged([&] { s.engine->report(report); });
    QCOMPARE(written, lines);
    QCOMPARE(s.service->lifecycle(), lifecycle);
    QCOMPARE(s.reports.last().state(), report);
    QCOMPARE(s.reports.last().mode(), s.engine->mode());
}

void VpnServiceTest::initializeOnce_data() {
    QTest::addColumn<bool>("adopts");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<VpnLifecycle>("lifecycle");

    QTest::newRow("session adopted") << true << false
                                     << QStringList{QStringLiteral("VPN_STATE CONNECTED"),
                                                    QStringLiteral(
                                                        "HEALTH_WATCH_ARM_PENDING generation=0 grace_s=0"),
                                                    QStringLiteral("WINDOWS_SESSION_ADOPTED_ON_STARTUP")}
                                     << VpnLifecycle::connected;
    QTest::newRow("nothing left running") << false << false << QStringList() << VpnLifecycle::disconnected;
    QTest::newRow("reconciliation fails")
        << false << true
        << QStringList{QStringLiteral("WINDOWS_SESSION_RECONCILE_ERR Exception: Отказано в доступе")}
        << VpnLifecycle::disconnected;
}

void VpnServiceTest::initializeOnce() {
    QFETCH(bool, adopts);
    QFETCH(bool, fails);
    QFETCH(QStringList, lines);
    QFETCH(VpnLifecycle, lifecycle);
    Session s;
    s.engine->hold(Operation::reconcile);
    const auto first = started(s.service->initialize());
    const auto second = started(s.service->initialize());
    QVERIFY(second->done);
    QVERIFY(!first->done);
    QCOMPARE(s.engine->calls(), QStringList{QStringLiteral("reconcileExistingSession startup")});

    FakeVpnEngine::Outcome outcome{adopts, std::nullopt};
    if (fails)
        outcome = failing(AppError::plain(QStringLiteral("Отказано в доступе")));
    const QStringList written = logged([&] { s.engine->finish(Operation::reconcile, outcome); });
    QCOMPARE(written, lines);
    QVERIFY(first->done && !first->failure);
    QCOMPARE(s.service->lifecycle(), lifecycle);

    const QStringList again = logged([&] { testing::runToEnd(s.service->initialize()); });
    QCOMPARE(again, QStringList());
    QCOMPARE(s.engine->calls().size(), 1);
}

void VpnServiceTest::connectPreparation_data() {
    QTest::addColumn<QString>("reconcile");
    QTest::addColumn<QString>("disconnect");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");

    const QString startLine = QStringLiteral("VPN_SESSION_START generation=1");
    const QString connectingLine = QStringLiteral("VPN_STATE CONNECTING");
    const QString connectedLine = QStringLiteral("VPN_STATE CONNECTED");
    const QString armLine = QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=1 grace_s=10");
    const QStringList allCalls{QStringLiteral("reconcileExistingSession before_connect"),
                               QStringLiteral("disconnect"), QStringLiteral("connect vless://a")};
    QTest::newRow("adoption check runs out of time")
        << QStringLiteral("held") << QStringLiteral("ok")
        << QStringList{startLine, connectingLine,
                       QStringLiteral("WINDOWS_SESSION_RECONCILE_BEFORE_CONNECT ") + kLimitReached,
                       connectedLine, armLine}
        << allCalls;
    QTest::newRow("adoption check fails")
        << QStringLiteral("fails") << QStringLiteral("ok")
        << QStringList{startLine, connectingLine,
                       QStringLiteral("WINDOWS_SESSION_RECONCILE_BEFORE_CONNECT Exception: Сбой проверки"),
                       connectedLine, armLine}
        << allCalls;
    QTest::newRow("clean disconnect runs out of time")
        << QStringLiteral("none") << QStringLiteral("held")
        << QStringList{startLine, connectingLine,
                       QStringLiteral("WINDOWS_DISCONNECT_BEFORE_CONNECT ") + kLimitReached, connectedLine,
                       armLine}
        << allCalls;
    QTest::newRow("clean disconnect fails")
        << QStringLiteral("none") << QStringLiteral("fails")
        << QStringList{startLine, connectingLine,
                       QStringLiteral("WINDOWS_DISCONNECT_BEFORE_CONNECT Exception: Сбой остановки"),
                       connectedLine, armLine}
        << allCalls;
    QTest::newRow("both run out of time")
        << QStringLiteral("held") << QStringLiteral("held")
        << QStringList{startLine,
                       connectingLine,
                       QStringLiteral("WINDOWS_SESSION_RECONCILE_BEFORE_CONNECT ") + kLimitReached,
                       QStringLiteral("WINDOWS_DISCONNECT_BEFORE_CONNECT ") + kLimitReached,
                       connectedLine,
                       armLine}
        << allCalls;
    QTest::newRow("running session adopted")
        << QStringLiteral("adopts") << QStringLiteral("ok")
        << QStringList{startLine, connectingLine, connectedLine, armLine,
                       QStringLiteral("WINDOWS_SESSION_ADOPTED_BEFORE_CONNECT")}
        << QStringList{QStringLiteral("reconcileExistingSession before_connect")};
}

void VpnServiceTest::connectPreparation() {
    QFETCH(QString, reconcile);
    QFETCH(QString, disconnect);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);
    VpnServiceTimings timings = quickTimings();
    timings.grace = 10s;
    Session s(timings);
    testing::runToEnd(s.service->initialize());
    const QString held = QStringLiteral("held");
    s.engine->hold(Operation::reconcile, reconcile == held);
    s.engine->hold(Operation::disconnect, disconnect == held);
    if (reconcile == QStringLiteral("fails"))
        s.engine->setOutcome(Operation::reconcile, failing(AppError::plain(QStringLiteral("Сбой проверки"))));
    if (reconcile == QStringLiteral("adopts"))
        s.engine->setOutcome(Operation::reconcile, {true, std::nullopt});
    if (disconnect == QStringLiteral("fails"))
        s.engine->setOutcome(Operation::disconnect,
                             failing(AppError::plain(QStringLiteral("Сбой остановки"))));

    std::shared_ptr<Ending> connecting;
    bool ended = false;
    const QStringList written = logged([&] {
        connecting = started(s.service->connectUrl(QStringLiteral("vless://a")));
        ended = waitUntil([&] { return connecting->done; });
    });
    QVERIFY(ended);
    QVERIFY(!connecting->failure);
    QCOMPARE(written, lines);
    QCOMPARE(s.engine->calls().mid(1), calls);
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::connected);

    // The abandoned operations end later; their results are dropped.
    const QStringList late = logged([&] {
        s.engine->finish(Operation::reconcile, {true, std::nullopt});
        s.engine->finish(Operation::disconnect, failing(AppError::plain(QStringLiteral("поздно"))));
        QCoreApplication::processEvents();
    });
    QCOMPARE(late, QStringList());
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::connected);
}

void VpnServiceTest::connectFailurePassedOn_data() {
    QTest::addColumn<AppError>("error");
    QTest::newRow("user's message") << AppError::plain(QStringLiteral("Не удалось подключиться к серверу"));
    QTest::newRow("time-out") << AppError::timeout(45s, QStringLiteral("connect"));
}

void VpnServiceTest::connectFailurePassedOn() {
    QFETCH(AppError, error);
    Session s;
    s.engine->setOutcome(Operation::connect, failing(error));
    std::optional<QString> failure;
    const QStringList written =
        logged([&] { failure = testing::failureOf(s.service->connectUrl(QStringLiteral("vless://a"))); });
    QCOMPARE(failure, std::optional<QString>(error.text()));
    QCOMPARE(written, (QStringList{QStringLiteral("VPN_SESSION_START generation=1"),
                                   QStringLiteral("VPN_STATE CONNECTING")}));
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::connecting);
    QCOMPARE(s.reports.last().state(), QStringLiteral("DISCONNECTED"));
}

void VpnServiceTest::backgroundPausesAndResumeProbes_data() {
    QTest::addColumn<QString>("probe");
    QTest::newRow("owner's probe says background") << QStringLiteral("answers");
    QTest::newRow("owner's probe fails") << QStringLiteral("throws");
    QTest::newRow("no probe") << QStringLiteral("none");
}

void VpnServiceTest::backgroundPausesAndResumeProbes() {
    QFETCH(QString, probe);
    VpnServiceTimings timings = quickTimings();
    timings.healthPeriod = 30ms;
    Session s(timings);
    bool foreground = false;
    int asked = 0;
    if (probe == QStringLiteral("answers")) {
        s.service->setResumedProbe([&] {
            ++asked;
            return foreground;
        });
    }
    if (probe == QStringLiteral("throws")) {
        s.service->setResumedProbe([&]() -> bool {
            ++asked;
            throw std::runtime_error("lifecycle state unavailable");
        });
    }
    s.service->setAppResumed(false);
    s.connect();

    // Without an owner's probe the ticks leave nothing to count but their lines.
    bool ticked = true;
    const QStringList background = logged([&] {
        if (probe == QStringLiteral("none"))
            QTest::qWait(300);
        else
            ticked = waitUntil([&] { return asked >= 3; });
    });
    QVERIFY(ticked);
    QVERIFY(background.size() >= 3);
    QCOMPARE(background.first(), QStringLiteral("HEALTH_WATCH_START generation=1"));
    for (const QString& line : background.mid(1))
        QCOMPARE(line, QStringLiteral("HEALTH_WATCH_PAUSED generation=1"));
    QCOMPARE(s.engine->count(QStringLiteral("probeTunnelAlive")), 0);

    const QStringList resumed = logged([&] {
        foreground = true;
        s.service->setAppResumed(true);
    });
    QCOMPARE(resumed, (QStringList{QStringLiteral("VPN_APP_RESUMED generation=1"),
                                   QStringLiteral("HEALTH_WATCH_OK generation=1")}));
    QCOMPARE(s.engine->count(QStringLiteral("probeTunnelAlive")), 1);
}

void VpnServiceTest::failedProbesOnlyReport() {
    VpnServiceTimings timings = quickTimings();
    timings.healthPeriod = 20ms;
    Session s(timings);
    s.service->setAppResumed(true);
    s.engine->setOutcome(Operation::probe, {false, std::nullopt});
    s.connect();

    bool probed = false;
    const QStringList written = logged([&] {
        probed = waitUntil([&] { return s.engine->count(QStringLiteral("probeTunnelAlive")) >= 3; });
    });
    QVERIFY(probed);
    QVERIFY(written.size() >= 7);
    QStringList expected{QStringLiteral("HEALTH_WATCH_START generation=1")};
    for (int fails = 1; fails <= 3; ++fails) {
        expected << QStringLiteral("HEALTH_WATCH_FAIL generation=1 fails=%1").arg(fails)
                 << QStringLiteral("HEALTH_WATCH_SOFT_FAIL generation=1 reason=no_exit_ip_yet");
    }
    QCOMPARE(written.mid(0, 7), expected);
    QCOMPARE(s.engine->count(QStringLiteral("disconnect")), 1);
    QCOMPARE(s.service->lifecycle(), VpnLifecycle::connected);
    QCOMPARE(s.deadTunnelNotices, 0);
}

void VpnServiceTest::deadTunnelTeardown() {
    Session s;
    s.service->setAppResumed(true);
    s.engine->setOutcome(Operation::probe, {false, std::nullopt});
    s.connect();
    VpnServiceTestAccess::markExitIpSeen(*s.service);

    bool probed = false;
    const QStringList first = logged([&] {
        probed = waitUntil([&] { return s.engine->count(QStringLiteral("probeTunnelAlive")) == 1; });
    });
    QVERIFY(probed);
    QCOMPARE(first, (QStringList{QStringLiteral("HEALTH_WATCH_START generation=1"),
                                 QStringLiteral("HEALTH_WATCH_FAIL generation=1 fails=1")}));

    const QStringList written = logged([&] {
        s.service->setAppResumed(true);
        s.service->setAppResumed(true);
    });
    QCOMPARE(written, (QStringList{QStringLiteral("VPN_APP_RESUMED generation=1"),
                                   QStringLiteral("HEALTH_WATCH_FAIL generation=1 fails=2"),
                                   QStringLiteral("VPN_APP_RESUMED generation=1"),
                                   QStringLiteral("HEALTH_WATCH_FAIL generation=1 fails=3"),
                                   QStringLiteral("DEAD_TUNNEL generation=1"),
                                   QStringLiteral("VPN_DISCONNECT_SOURCE=HEALTH_WATCH"),
                                   QStringLiteral("VPN_STATE DISCONNECTING"),
                                   QStringLiteral("VPN_STATE DISCONNECTED")}));
    QCOMPARE(s.deadTunnelNotices, 1);
    QCOMPARE(s.engine->count(QStringLiteral("disconnect")), 2);
    QCOMPARE(s.service->generation(), qint64(2));
}

void VpnServiceTest::graceIsWrittenInSeconds() {
    Session s(VpnServiceTimings{});
    s.engine->setOutcome(Operation::reconcile, {true, std::nullopt});
    const QStringList written = logged([&] { testing::runToEnd(s.service->initialize()); });
    QVERIFY(written.contains(QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=0 grace_s=45")));
    s.service->dispose();
}

void VpnServiceTest::requestPermissionAsksNothing() {
    Session s;
    bool granted = false;
    const QStringList written = logged([&] { granted = testing::runToEnd(s.service->requestPermission()); });
    QVERIFY(granted);
    QCOMPARE(written, QStringList());
    QCOMPARE(s.engine->calls(), QStringList());
}

void VpnServiceTest::engineOutlivesDisposedService() {
    Session s;
    s.connect();
    s.engine->hold(Operation::disconnect);
    std::shared_ptr<Ending> screenDispose;
    const QStringList written = logged([&] {
        screenDispose = started(s.service->disconnect(QStringLiteral("SCREEN_DISPOSE")));
        s.service->dispose();
    });
    QCOMPARE(written, (QStringList{QStringLiteral("VPN_DISCONNECT_SOURCE=SCREEN_DISPOSE"),
                                   QStringLiteral("VPN_STATE DISCONNECTING"),
                                   QStringLiteral("VPN_STATE DISCONNECTED")}));
    QCOMPARE(s.engine->waiting(Operation::disconnect), 2);
    QCOMPARE(s.service->generation(), qint64(3));

    const qsizetype reports = s.reports.size();
    s.service.reset();
    QCoreApplication::processEvents();
    QVERIFY(s.alive);

    const QStringList late = logged([&] {
        s.engine->finish(Operation::disconnect);
        s.engine->finish(Operation::disconnect);
    });
    QCOMPARE(late, QStringList());
    QCOMPARE(s.reports.size(), reports);
    QVERIFY(screenDispose->done && !screenDispose->failure);
    QVERIFY(s.alive);
    QTRY_VERIFY(s.alive.isNull());
}

void VpnServiceTest::serviceDestroyedWhileConnecting() {
    Session s;
    s.engine->hold(Operation::connect);
    const auto connecting = started(s.service->connectUrl(QStringLiteral("vless://a")));
    const auto queued = started(s.service->connectUrl(QStringLiteral("vless://b")));
    s.service->dispose();
    s.service.reset();

    const QStringList late = logged([&] { s.engine->finish(Operation::connect); });
    QCOMPARE(late, QStringList());
    QVERIFY(connecting->done && !connecting->failure);
    QVERIFY(queued->done && !queued->failure);
    QCOMPARE(s.engine->count(QStringLiteral("connect vless://b")), 0);
    QTRY_VERIFY(s.alive.isNull());
}

QTEST_GUILESS_MAIN(VpnServiceTest)
#include "tst_vpn_service.moc"
