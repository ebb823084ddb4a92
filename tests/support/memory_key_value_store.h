#pragma once

#include "common/async.h"
#include "common/errors.h"
#include "platform/key_value_store.h"

#include <QMap>
#include <QScopeGuard>

// An in-memory KeyValueStore for tests; `failWrites` makes every write and removal fail, and
// `delay` makes every operation wait first, as a real store does, so that callers interleave;
// `busy` counts the operations under way, `reads` the reads so far.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    QMap<QString, QString> values;
    bool failWrites = false;
    int writes = 0;
    int reads = 0;
    std::chrono::milliseconds delay{0};
    int busy = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        ++reads;
        ++busy;
        const auto done = qScopeGuard([this] { --busy; });
        if (delay.count() > 0)
            co_await async::sleep(delay);
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        ++busy;
        const auto done = qScopeGuard([this] { --busy; });
        if (delay.count() > 0)
            co_await async::sleep(delay);
        ++writes;
        if (failWrites)
            throw AppError::plain(QStringLiteral("store write failed"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        ++busy;
        const auto done = qScopeGuard([this] { --busy; });
        if (delay.count() > 0)
            co_await async::sleep(delay);
        if (failWrites)
            throw AppError::plain(QStringLiteral("store write failed"));
        values.remove(key);
        co_return;
    }
};
