#pragma once

// The asynchronous patterns of the application, written once: a bounded wait whose abandoned work
// runs on with its late result dropped (withTimeout), start-without-waiting (fireAndForget), work
// handed to a later moment (Deferral), a FIFO asynchronous lock (AsyncMutex) and a precise pause
// (sleep). Everything runs on the Qt event loop.

#include "common/errors.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace async {

// Waits `duration` on a precise timer (coarse timers fire up to 5 % early).
QCoro::Task<> sleep(std::chrono::milliseconds duration);

// How many pieces of work started without waiting (fireAndForget), or run by a bounded wait
// (withTimeout), have not ended yet: zero once nothing goes on in the background.
int unfinishedWork();

// A one-shot wake-up for code that waits on one of several callbacks (signals, timers): the first
// fire() resumes the coroutine waiting in wait(), or lets a later wait() pass at once; later fires
// do nothing. Copies share one state, so a callback may fire after the waiter has moved on.
class Wakeup {
    struct State {
        bool fired = false;
        std::coroutine_handle<> waiter;
    };

public:
    Wakeup() : _state(std::make_shared<State>()) {}

    void fire() const {
        if (_state->fired)
            return;
        _state->fired = true;
        if (_state->waiter)
            std::exchange(_state->waiter, {}).resume();
    }
    bool fired() const { return _state->fired; }

    class Awaiter {
    public:
        bool await_ready() const noexcept { return _state->fired; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { _state->waiter = handle; }
        void await_resume() const noexcept {}

    private:
        friend class Wakeup;
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };
    Awaiter wait() const { return Awaiter(_state); }

private:
    std::shared_ptr<State> _state;
};

namespace detail {

// Counts one piece of background work for as long as it exists.
class UnfinishedWork {
public:
    UnfinishedWork();
    ~UnfinishedWork();
    UnfinishedWork(const UnfinishedWork&) = delete;
    UnfinishedWork& operator=(const UnfinishedWork&) = delete;
};

template <typename T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T> struct RaceState {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    bool finished = false;
    Wakeup settled;
};

// Runs `work` to its end whatever happens to the waiter, parking its outcome in `state`.
template <typename T> QCoro::Task<> driveRace(QCoro::Task<T> work, std::shared_ptr<RaceState<T>> state) {
    const UnfinishedWork counted;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(work));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    state->settled.fire();
}

QCoro::Task<> reportUnexpected(QCoro::Task<> work);

} // namespace detail

// Waits for `work` at most `limit`. When the limit passes first, fails with a TimeoutException;
// the work goes on to its end and its late result, or late failure, is dropped.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> work, std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::driveRace(std::move(work), state);
    if (!state->finished) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [settled = state->settled] { settled.fire(); });
        timer.start(limit);
        co_await state->settled.wait();
    }
    if (!state->finished)
        throw AppError::timeout(limit);
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

// Starts `work` without waiting for it. A failure nobody awaits would vanish silently, so it is
// written to the standard error stream instead.
template <typename T> void fireAndForget(QCoro::Task<T> work) {
    if constexpr (std::is_void_v<T>) {
        detail::reportUnexpected(std::move(work));
    } else {
        detail::reportUnexpected(std::move(work).then([](T) {}));
    }
}

// Where work that need not run now goes: handed the work, it runs it now or later (the application:
// after its window's first frame). An empty one stands for "now".
using Deferral = std::function<void(std::function<void()> work)>;

// Runs `work` through `deferral`, or at once when there is none.
inline void runDeferred(const Deferral& deferral, std::function<void()> work) {
    if (deferral)
        deferral(std::move(work));
    else
        work();
}

} // namespace async

// A first-in, first-out asynchronous lock: waiters get it in the order they began waiting, and the
// guard releases it however the body ends. Not re-entrant. Must outlive its waiters.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : _mutex(std::exchange(other._mutex, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (_mutex)
                _mutex->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : _mutex(mutex) {}
        AsyncMutex* _mutex;
    };

    class LockAwaiter {
    public:
        bool await_ready() noexcept { return _mutex->tryTake(); }
        void await_suspend(std::coroutine_handle<> handle) { _mutex->_waiters.push_back(handle); }
        Guard await_resume() noexcept { return Guard(_mutex); }

    private:
        friend class AsyncMutex;
        explicit LockAwaiter(AsyncMutex* mutex) : _mutex(mutex) {}
        AsyncMutex* _mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // co_await mutex.lock() gives a Guard that holds the lock until it is destroyed.
    LockAwaiter lock() { return LockAwaiter(this); }
    bool isLocked() const { return _locked; }
    std::size_t waiting() const { return _waiters.size(); }

private:
    bool tryTake();
    void unlock();

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
};
