#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// A per-user key-value store of texts: the preferences store, and (behind the same shape) the
// secure credential store. Reads of a missing key give none; failures are thrown as AppError.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

    // True when the store keeps one flat namespace of names shared with every other program of the
    // user (the Windows credential store names an entry by its key alone): an entry whose name
    // carries no prefix of ours may then belong to someone else.
    virtual bool namesAreShared() const { return false; }
};
