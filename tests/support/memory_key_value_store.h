#pragma once

#include "common/errors.h"
#include "platform/key_value_store.h"

#include <QMap>

// An in-memory KeyValueStore for tests; `failWrites` makes every write and removal fail.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    QMap<QString, QString> values;
    bool failWrites = false;
    int writes = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        ++writes;
        if (failWrites)
            throw AppError::plain(QStringLiteral("store write failed"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        if (failWrites)
            throw AppError::plain(QStringLiteral("store write failed"));
        values.remove(key);
        co_return;
    }
};
