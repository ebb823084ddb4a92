#pragma once

#include "common/json.h"
#include "support/mock_backend_harness.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

using Headers = QList<QPair<QByteArray, QByteArray>>;

// JSON equality that prints both values when they differ (QCOMPARE cannot take JSON values).
bool sameJson(const Json& actual, const Json& expected);

struct RawExchange {
    QByteArray received;
    bool closedByServer = false;
};

// A hand-written HTTP/1.1 request over TLS to the loopback address with the API host as server
// name, read until the server closes the connection.
RawExchange rawExchange(quint16 port, const QString& host, const QString& pin, const QByteArray& request);

// Drives the built mock_backend over HTTPS on loopback, as the client and the tests use it.
class TestMockBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // tst_mock_backend.cpp: the backend's behaviour.
    void signInBindsOneDevice();
    void sessionEnds();
    void paymentThroughBrowserPage();
    void referralCodeAtPayment_data();
    void referralCodeAtPayment();
    void accountControls_data();
    void accountControls();
    void stateSurvivesRestart();

    // tst_mock_backend_faults.cpp: scripted faults, the country answer, served files, raw TLS.
    void scriptedFaults_data();
    void scriptedFaults();
    void stallNeverAnswers();
    void countryCode_data();
    void countryCode();
    void servedFiles_data();
    void servedFiles();
    void filesOutsideTheFolderAreRefused_data();
    void filesOutsideTheFolderAreRefused();
    void rawRequestOverTls_data();
    void rawRequestOverTls();

    // tst_mock_backend_echo.cpp: the IP-echo answer, headers of scripted answers, accepted connections.
    void ipEcho_data();
    void ipEcho();
    void scriptedHeaders_data();
    void scriptedHeaders();
    void refusedScripts_data();
    void refusedScripts();
    void acceptedConnections_data();
    void acceptedConnections();

private:
    Answer call(const QByteArray& method, const QString& path, const Json& body = nullptr,
                const Headers& headers = {}, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A test control that must succeed.
    Json control(const QByteArray& method, const QString& path, const Json& body = nullptr);
    Answer login(const QString& email, const QString& deviceId, const QString& previousDeviceId = {});
    // The token of a sign-in that must succeed.
    QString signIn(const QString& email, const QString& deviceId);
    static Headers authHeaders(const QString& token, const QString& deviceId);
    static Json jsonOf(const Answer& answer);
    // A GET with "Connection: close" on a connection of its own, read raw.
    RawExchange rawGet(const QString& path) const;
    // The count of TLS connections the backend has accepted since it started.
    qint64 connectionCount();

    // Arguments that start the backend on this test's state and served-files folders.
    QStringList backendArguments() const;

    QTemporaryDir _stateDir;
    // The folder given to the backend with --files; the files it serves are made here.
    QTemporaryDir _filesDir;
    std::unique_ptr<MockBackendProcess> _backend;
    std::unique_ptr<PinnedClient> _client;
};
