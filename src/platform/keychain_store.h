#pragma once

#include "platform/key_value_store.h"

// The secure credential store: the user's protected credential storage (Windows Credential
// Manager; the Secret Service elsewhere), one entry per key under one service name. The Windows
// backend ignores the service name, so callers give keys that carry the product's prefix. There is
// no fallback to plain files: a store that cannot be reached fails.
class KeychainStore final : public KeyValueStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("VPN Lindra"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    bool namesAreShared() const override;

private:
    QString _service;
};
