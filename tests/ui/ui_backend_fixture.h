#pragma once

// The local backend for the screens' tests: started once per test program on a free loopback port
// with a certificate of its own, pinned through the settings override, steered by its test controls.

#include "api/api_client.h"
#include "common/json.h"
#include "support/memory_key_value_store.h"
#include "support/mock_backend_harness.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class UiBackend {
public:
    // Writes the settings override, installs the process-wide HTTP configuration and starts the
    // backend; false (with `problem`) when any step fails. Call before anything reads the settings.
    bool start();
    QString problem() const { return _problem; }
    QString baseUrl() const { return _backend ? _backend->baseUrl() : QString(); }

    // API timings short enough for tests; the request loop's pauses are nearly zero.
    static ApiClient::Timings shortTimings();
    // A client of the backend on the computer of `preferences` (whose device id is set here).
    ApiClient client(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure) const;
    // Fresh stores for one computer; kept until the end of the run, since abandoned work may use them.
    MemoryKeyValueStore& newStore();

    Answer control(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {});
    bool reset();
    // Scripts the next answers of `path` (see the backend's fault control).
    bool addFault(const QString& path, Json script);
    bool setAccount(Json account);
    // The backend's log of the requests to `path`, oldest first.
    Json requestsTo(const QString& path);
    // A real sign-in: the session stored in `secure`/`preferences` as the application stores it.
    bool signIn(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure, const QString& email);

private:
    QTemporaryDir _dir;
    QString _problem;
    std::unique_ptr<MockBackendProcess> _backend;
    std::unique_ptr<PinnedClient> _control;
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _stores;
};
