/*
 * Drives the coroutine helpers of async.h and AsyncMutex with real delays: limits on work, a lock
 * that queues, pauses and detached tasks. Small coroutines sleep, then return or throw, and leave
 * their traces in a shared Probe or a journal that the tests read from outside. testing::runToEnd
 * gives a task's result or throws its failure, while the QTRY macros keep the event loop turning
 * for work that nobody awaits any longer. The count of unfinished work is not tied to one test, so
 * what one test leaves running would show up in the next.
 */
#include "common/async.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Shared between the test and the coroutine, so work that outlives its caller still has a valid
// place to write to.
struct Probe {
    bool finished = false;
    int value = 0;
};

// The parameters are taken by value because the coroutine frame then holds its own copies, which a
// reference to a caller's temporary would not survive past the first suspension.
QCoro::Task<int> slowValue(std::chrono::milliseconds delay, int value, std::shared_ptr<Probe> probe) {
    co_await async::sleep(delay);
    probe->finished = true;
    probe->value = value;
    co_return value;
}

QCoro::Task<int> slowFailure(std::chrono::milliseconds delay, std::shared_ptr<Probe> probe) {
    co_await async::sleep(delay);
    // Set before the throw, so that a test can see the failure happen even where no one receives
    // it.
    probe->finished = true;
    throw AppError::plain(QStringLiteral("late failure"));
}

QCoro::Task<> guardedStep(AsyncMutex& mutex, QStringList* journal, QString name,
                          std::chrono::milliseconds hold, bool fail) {
    // The guard lives in the coroutine frame across the sleep, so the lock is held from "in" to
    // "out" and is given back when the frame's locals are destroyed, after a throw as well.
    auto guard = co_await mutex.lock();
    journal->append(name + QStringLiteral(" in"));
    co_await async::sleep(hold);
    journal->append(name + QStringLiteral(" out"));
    if (fail)
        throw AppError::plain(name);
}

// Turns an AppError into its text, so that a failing task can be compared like a successful one;
// an exception of another type still passes through.
QCoro::Task<QString> outcomeText(QCoro::Task<> work) {
    try {
        co_await std::move(work);
        co_return QStringLiteral("ok");
    } catch (const AppError& error) {
        co_return error.text();
    }
}

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timeoutInnerFinishesFirst();
    void timeoutLimitPassesWorkGoesOn();
    void timeoutInnerFailurePassesThrough();
    void timeoutLateFailureIsDropped();
    void timeoutVoidWork();
    void mutexIsFifoAndReleasedOnFailure();
    void sleepIsNeverEarly();
    void fireAndForgetRunsWithoutWaiting();
};

void AsyncTest::timeoutInnerFinishesFirst() {
    auto probe = std::make_shared<Probe>();
    QCOMPARE(testing::runToEnd(async::withTimeout(slowValue(20ms, 7, probe), 2s)), 7);
    QVERIFY(probe->finished);
}

void AsyncTest::timeoutLimitPassesWorkGoesOn() {
    auto probe = std::make_shared<Probe>();
    QElapsedTimer clock;
    clock.start();
    try {
        testing::runToEnd(async::withTimeout(slowValue(400ms, 7, probe), 100ms));
        QFAIL("the limit should have passed first");
    } catch (const AppError& error) {
        QCOMPARE(error.kind(), AppError::Kind::Timeout);
        QVERIFY(error.text().startsWith(QStringLiteral("TimeoutException")));
    }
    // The lower bound shows that the limit did not pass early, the upper one that the caller did
    // not sit out the 400 ms of the work.
    QVERIFY(clock.elapsed() >= 100);
    QVERIFY(clock.elapsed() < 400);
    QVERIFY(!probe->finished);
    // The abandoned work still counts as unfinished until it ends.
    QCOMPARE(async::unfinishedWork(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(probe->finished, 2000);
    QCOMPARE(probe->value, 7);
    // The flag is set inside the coroutine, before its end, so the count may drop slightly later
    // and has to be polled.
    QTRY_COMPARE(async::unfinishedWork(), 0);
}

void AsyncTest::timeoutInnerFailurePassesThrough() {
    auto probe = std::make_shared<Probe>();
    try {
        testing::runToEnd(async::withTimeout(slowFailure(10ms, probe), 1s));
        QFAIL("the inner failure should pass through");
    } catch (const AppError& error) {
        QCOMPARE(error.text(), QStringLiteral("Exception: late failure"));
    }
}

void AsyncTest::timeoutLateFailureIsDropped() {
    auto probe = std::make_shared<Probe>();
    try {
        testing::runToEnd(async::withTimeout(slowFailure(200ms, probe), 50ms));
        QFAIL("the limit should have passed first");
    } catch (const AppError& error) {
        QCOMPARE(error.kind(), AppError::Kind::Timeout);
    }
    // The failure that arrives later has nowhere to go and must not surface anywhere.
    QTRY_VERIFY_WITH_TIMEOUT(probe->finished, 2000);
}

void AsyncTest::timeoutVoidWork() {
    QCOMPARE(testing::runToEnd(outcomeText(async::withTimeout(async::sleep(10ms), 1s))),
             QStringLiteral("ok"));
    QVERIFY(testing::runToEnd(outcomeText(async::withTimeout(async::sleep(300ms), 30ms)))
                .startsWith(QStringLiteral("TimeoutException after 0:00:00.030000")));
    // The abandoned pause runs on to its end; it must not outlive the program.
    QTest::qWait(300);
}

void AsyncTest::mutexIsFifoAndReleasedOnFailure() {
    AsyncMutex mutex;
    QStringList journal;
    // A QCoro task starts when it is called: "a" takes the lock and sleeps, and the other three
    // queue, all before the event loop runs. That is why one holder and three waiting can be
    // checked right away. The tasks refer to the local mutex and journal, so all four must end
    // before this test returns.
    auto first = outcomeText(guardedStep(mutex, &journal, QStringLiteral("a"), 60ms, true));
    auto second = outcomeText(guardedStep(mutex, &journal, QStringLiteral("b"), 10ms, false));
    auto third = outcomeText(guardedStep(mutex, &journal, QStringLiteral("c"), 10ms, true));
    auto fourth = outcomeText(guardedStep(mutex, &journal, QStringLiteral("d"), 0ms, false));
    QVERIFY(mutex.isLocked());
    QCOMPARE(mutex.waiting(), std::size_t(3));

    QCOMPARE(testing::runToEnd(std::move(first)), QStringLiteral("Exception: a"));
    QCOMPARE(testing::runToEnd(std::move(second)), QStringLiteral("ok"));
    QCOMPARE(testing::runToEnd(std::move(third)), QStringLiteral("Exception: c"));
    QCOMPARE(testing::runToEnd(std::move(fourth)), QStringLiteral("ok"));
    // The holds shrink from 60 to 0 ms, so this order comes from the queue and not from who would
    // be done soonest.
    const QStringList expected{QStringLiteral("a in"),  QStringLiteral("a out"), QStringLiteral("b in"),
                               QStringLiteral("b out"), QStringLiteral("c in"),  QStringLiteral("c out"),
                               QStringLiteral("d in"),  QStringLiteral("d out")};
    QCOMPARE(journal, expected);
    QVERIFY(!mutex.isLocked());
}

void AsyncTest::sleepIsNeverEarly() {
    QElapsedTimer clock;
    clock.start();
    testing::runToEnd(async::sleep(120ms));
    QVERIFY2(clock.elapsed() >= 120, qPrintable(QString::number(clock.elapsed())));
}

void AsyncTest::fireAndForgetRunsWithoutWaiting() {
    auto done = std::make_shared<Probe>();
    auto failed = std::make_shared<Probe>();
    QCOMPARE(async::unfinishedWork(), 0);
    async::fireAndForget(slowValue(30ms, 3, done));
    async::fireAndForget(slowFailure(30ms, failed));
    QVERIFY(!done->finished);
    // Both tasks are suspended in their 30 ms sleep here, and the one that will fail counts like
    // the other.
    QCOMPARE(async::unfinishedWork(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(done->finished && failed->finished, 2000);
    QCOMPARE(done->value, 3);
    // Ended, failure or not, they count no more.
    QTRY_COMPARE(async::unfinishedWork(), 0);
}

QTEST_GUILESS_MAIN(AsyncTest)
#include "tst_async.moc"
