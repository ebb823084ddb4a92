#pragma once

#include "common/errors.h"
#include "session/vpn_engine.h"

#include <QObject>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>

// How a call of the fake engine ends: `value` is the result of a reconciliation or a probe; a
// `failure` makes the call fail with it instead.
struct FakeEngineOutcome {
    bool value = false;
    std::optional<AppError> failure;
};

// A scripted stand-in for the data plane. It records every call and lets a test decide when and how
// each operation ends; it reports as the real engine does ("CONNECTING" when a connect starts,
// "CONNECTED" when it succeeds or a session is adopted, "DISCONNECTED" after a failed connect and
// after every disconnect). A QObject, so that a test can watch for its destruction.
class FakeVpnEngine : public QObject, public VpnEngine {
public:
    enum class Operation { connect, disconnect, reconcile, probe };
    using Outcome = FakeEngineOutcome;

    explicit FakeVpnEngine(StatusCallback onStatus);
    ~FakeVpnEngine() override;

    QCoro::Task<> connect(QString vlessLink) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> reconcileExistingSession(QString reason) override;
    QCoro::Task<bool> probeTunnelAlive() override;
    // Records "readTraffic" and gives what setTraffic() set (none at first), at once.
    QCoro::Task<std::optional<TrafficCounters>> readTraffic() override;
    QString mode() const override { return _mode; }
    std::optional<QString> lastError() const override { return _lastError; }

    // Every call so far, in order: "connect <link>", "disconnect", "reconcileExistingSession
    // <reason>", "probeTunnelAlive", "readTraffic".
    const QStringList& calls() const { return _calls; }
    int count(const QString& call) const { return int(_calls.count(call)); }

    // How calls of `operation` end when they are not held (at once, within the call); by default
    // they succeed with false.
    void setOutcome(Operation operation, Outcome outcome) { _outcomes[operation] = std::move(outcome); }
    // While held, calls of `operation` wait until finish() ends them.
    void hold(Operation operation, bool held = true) { _held[operation] = held; }
    // Number of calls of `operation` waiting now.
    int waiting(Operation operation) const;
    // Ends the oldest waiting call of `operation` with `outcome`; false when none waits.
    bool finish(Operation operation, Outcome outcome = {});

    void setTraffic(std::optional<TrafficCounters> traffic) { _traffic = traffic; }

    // Sends a report with `state`, as the engine does on a change it notices itself.
    void report(const QString& state);

private:
    struct Pending;
    QCoro::Task<Outcome> _outcomeOf(Operation operation, QString call);

    StatusCallback _onStatus;
    QStringList _calls;
    std::map<Operation, Outcome> _outcomes;
    std::map<Operation, bool> _held;
    std::map<Operation, std::deque<std::shared_ptr<Pending>>> _waiting;
    QString _mode;
    std::optional<QString> _lastError;
    std::optional<TrafficCounters> _traffic;
};
