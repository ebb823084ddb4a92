/*
 * Plays back scripted results for engine calls. Connect, disconnect, reconcile and probe go
 * through _outcomeOf(), which records the call and either returns the stored outcome at once or
 * suspends in a queue per operation until finish() supplies one. The caller then turns that
 * outcome into a report, a result or a thrown AppError.
 */
#include "support/fake_vpn_engine.h"

#include "common/async.h"

// Shared by the queue and the suspended call, so it outlives its removal from the queue.
struct FakeVpnEngine::Pending {
    async::Wakeup finished;
    Outcome outcome;
};

FakeVpnEngine::FakeVpnEngine(StatusCallback onStatus) : _onStatus(std::move(onStatus)) {}

FakeVpnEngine::~FakeVpnEngine() = default;

int FakeVpnEngine::waiting(Operation operation) const {
    const auto found = _waiting.find(operation);
    return found == _waiting.end() ? 0 : int(found->second.size());
}

bool FakeVpnEngine::finish(Operation operation, Outcome outcome) {
    auto& queue = _waiting[operation];
    if (queue.empty())
        return false;
    const std::shared_ptr<Pending> pending = queue.front();
    queue.pop_front();
    // Stored before the wakeup fires, because the resumed call reads it.
    pending->outcome = std::move(outcome);
    pending->finished.fire();
    return true;
}

void FakeVpnEngine::report(const QString& state) {
    // The match is exact: "disconnected" in lower case would leave the mode set.
    if (state == QStringLiteral("DISCONNECTED"))
        _mode.clear();
    _onStatus(AppVpnStatus(QStringLiteral("00:00:00"), 0, 0, 0, 0, state, _mode));
}

QCoro::Task<FakeVpnEngine::Outcome> FakeVpnEngine::_outcomeOf(Operation operation, QString call) {
    _calls.append(call);
    // A missing entry is created as false, so operations are not held by default. The flag is read
    // only here: hold(operation, false) does not release calls already waiting.
    if (!_held[operation]) {
        Outcome scripted = _outcomes[operation];
        co_return scripted;
    }
    const auto pending = std::make_shared<Pending>();
    _waiting[operation].push_back(pending);
    co_await pending->finished.wait();
    co_return pending->outcome;
}

QCoro::Task<> FakeVpnEngine::connect(QString vlessLink) {
    _lastError.reset();
    _mode.clear();
    report(QStringLiteral("CONNECTING"));
    const Outcome outcome = co_await _outcomeOf(Operation::connect, QStringLiteral("connect ") + vlessLink);
    if (outcome.failure) {
        // Set before the report, so a callback that asks for lastError() already sees this
        // failure.
        _lastError = outcome.failure->message();
        report(QStringLiteral("DISCONNECTED"));
        throw *outcome.failure;
    }
    _mode = QStringLiteral("tun");
    report(QStringLiteral("CONNECTED"));
}

QCoro::Task<> FakeVpnEngine::disconnect() {
    const Outcome outcome = co_await _outcomeOf(Operation::disconnect, QStringLiteral("disconnect"));
    // A failed disconnect sends no report and keeps the mode.
    if (outcome.failure)
        throw *outcome.failure;
    report(QStringLiteral("DISCONNECTED"));
}

QCoro::Task<bool> FakeVpnEngine::reconcileExistingSession(QString reason) {
    const Outcome outcome =
        co_await _outcomeOf(Operation::reconcile, QStringLiteral("reconcileExistingSession ") + reason);
    if (outcome.failure)
        throw *outcome.failure;
    if (outcome.value) {
        _mode = QStringLiteral("tun");
        report(QStringLiteral("CONNECTED"));
    }
    co_return outcome.value;
}

QCoro::Task<std::optional<TrafficCounters>> FakeVpnEngine::readTraffic() {
    _calls << QStringLiteral("readTraffic");
    co_return _traffic;
}

QCoro::Task<bool> FakeVpnEngine::probeTunnelAlive() {
    const Outcome outcome = co_await _outcomeOf(Operation::probe, QStringLiteral("probeTunnelAlive"));
    if (outcome.failure)
        throw *outcome.failure;
    co_return outcome.value;
}
