#pragma once

// The local backend for the screen tests: a certificate made for the run and pinned in the
// settings, the backend on a free loopback port, its test controls and request log, and API
// clients pointed at it.

#include "api/api_client.h"
#include "common/json.h"
#include "support/memory_key_value_store.h"
#include "support/mock_backend_harness.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class BackendFixture {
public:
    // Makes the certificate, pins it and starts the backend; problem() tells when it failed.
    BackendFixture();
    ~BackendFixture();

    QString problem() const { return _problem; }
    QString baseUrl() const { return _backend ? _backend->baseUrl() : QString(); }

    // Resets the backend's state, faults and request log.
    bool reset();
    // Scripts the next `count` answers of `path` ({"status", "json", "delay_ms", ...}).
    bool addFault(const QString& path, Json script, int count = 1);
    // The backend's log of the requests to `path`, oldest first.
    Json requestsTo(const QString& path);
    // Marks a payment paid, as the payment provider would.
    bool pay(const QString& contractId);

    // A client over fresh stores kept until the end of the run.
    ApiClient client();
    // A client whose stores hold a session of `email`, signed in for real.
    ApiClient signedIn(const QString& email);
    // The stores of the last client made.
    MemoryKeyValueStore& preferences() { return *_stores.at(_stores.size() - 2); }
    MemoryKeyValueStore& secure() { return *_stores.back(); }

private:
    Answer control(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {});

    QTemporaryDir _dir;
    QString _problem;
    std::unique_ptr<MockBackendProcess> _backend;
    std::unique_ptr<PinnedClient> _control;
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _stores;
    ApiClient::Timings _timings;
};
