/*
 * Runs one mock backend process for the whole test program and steers it through control requests
 * under /__mock/. The process and a client pinned to its certificate live in one function-local
 * static that CountryServer objects share, so the answer and the request log belong to the
 * process, not to an object.
 */
#include "country_server.h"

#include "api/pinned_http.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace {

struct Backend {
    QTemporaryDir dir;
    MockBackendProcess process;
    PinnedClient control;

    // The process is declared before control because members are built in that order and control
    // takes the digest from it. A throw here leaves the static in backend() unbuilt, so the next
    // call tries again.
    Backend() : process(), control(process.certSha256()) {
        if (!process.ready())
            throw std::runtime_error(process.problem().toStdString());
        if (!testing::useSettingsOverride(
                dir.path(), QJsonObject{{QStringLiteral("VpnServerIp"), QStringLiteral("127.0.0.1")},
                                        {QStringLiteral("ApiCertSha256"), process.certSha256()},
                                        {QStringLiteral("GeoCountryService"), process.baseUrl()}}))
            throw std::runtime_error("cannot write the settings override");
        // Comes after the override is written, because the client is pinned by the digest named
        // there.
        installAppSecurity();
    }

    void post(const QString& path, const QJsonObject& body) {
        const Answer answer =
            control.send("POST", process.baseUrl() + path, QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Content-Type", "application/json"}});
        if (answer.status != 200)
            throw std::runtime_error("the backend refused a test control");
    }
};

Backend& backend() {
    static Backend instance;
    return instance;
}

} // namespace

void CountryServer::prepare() {
    backend();
}

QNetworkAccessManager* CountryServer::newClient() {
    prepare();
    return newHttpClient();
}

// The backend outlives the previous test's object, so without both calls its answer and request
// log would carry over.
CountryServer::CountryServer() {
    answer(200, "US");
    backend().control.send("DELETE", backend().process.baseUrl() + QStringLiteral("/__mock/requests"));
}

void CountryServer::answer(int status, const QByteArray& body, std::chrono::milliseconds delay) {
    backend().post(QStringLiteral("/__mock/country"),
                   QJsonObject{{QStringLiteral("status"), status},
                               {QStringLiteral("body"), QString::fromUtf8(body)},
                               {QStringLiteral("content_type"), QStringLiteral("text/plain")},
                               {QStringLiteral("delay_ms"), qint64(delay.count())}});
}

QString CountryServer::baseUrl() const {
    return backend().process.baseUrl();
}

int CountryServer::requests() const {
    const Answer answer = backend().control.send(
        "GET", backend().process.baseUrl() + QStringLiteral("/__mock/requests?path=/country_code/"));
    // A reply that is not a JSON array counts as 0 requests.
    return int(QJsonDocument::fromJson(answer.body).array().size());
}
