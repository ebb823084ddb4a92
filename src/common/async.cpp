/*
 * Supports coroutines that run on the Qt event loop: a timer-based sleep, a wrapper that logs the
 * exception of a task and counts it while it runs, and a mutex whose release hands the lock to a
 * queued waiter.
 */
#include "common/async.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDebug>

#include <atomic>

namespace async {

namespace {

std::atomic<int> unfinished{0};

} // namespace

int unfinishedWork() {
    return unfinished.load();
}

QCoro::Task<> sleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

namespace detail {

UnfinishedWork::UnfinishedWork() {
    ++unfinished;
}

UnfinishedWork::~UnfinishedWork() {
    --unfinished;
}

QCoro::Task<> reportUnexpected(QCoro::Task<> work) {
    // Lives in the coroutine frame across the suspension below, so the count drops only once the
    // work has ended, whether by returning or by throwing.
    const UnfinishedWork counted;
    try {
        co_await std::move(work);
    } catch (...) {
        qCWarning(vlCommon).noquote()
            << "unawaited task failed:" << redact::secrets(failureText(std::current_exception()));
    }
}

} // namespace detail
} // namespace async

bool AsyncMutex::tryTake() {
    if (_locked)
        return false;
    _locked = true;
    return true;
}

void AsyncMutex::unlock() {
    if (_waiters.empty()) {
        _locked = false;
        return;
    }
    // The lock passes straight to the oldest waiter, which resumes from the event loop rather than
    // inside the releasing guard's destructor.
    const std::coroutine_handle<> next = _waiters.front();
    // _locked stays true during the handover, so a tryTake() made before the waiter resumes still
    // fails.
    _waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
