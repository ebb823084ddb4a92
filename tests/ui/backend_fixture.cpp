/*
 * Brings up a mock backend with a certificate of its own and hands out API clients that talk to
 * it. The constructor is a chain of steps that each need the one before, and the first failure
 * stores its text in _problem and ends the chain. The test controls go as requests to the
 * backend's /__mock/ paths through a second, pinned client, so they work only after a constructor
 * that ran to its end. Clients share the short limits set there, while each gets a fresh pair of
 * stores.
 */
#include "backend_fixture.h"

#include "api/pinned_http.h"
#include "common/settings.h"
#include "support/test_support.h"

#include <QUrl>

using namespace std::chrono_literals;

BackendFixture::BackendFixture() {
    const QString certificate = _dir.filePath(QStringLiteral("cert.pem"));
    const QString key = _dir.filePath(QStringLiteral("key.pem"));
    const QString host = QStringLiteral("127.0.0.1.wild.test");
    if (!_dir.isValid() || !testing::makeCertificate(certificate, key, host)) {
        _problem = QStringLiteral("no certificate could be made");
        return;
    }
    const QString pin = testing::certificateSha256(certificate);
    if (!testing::useSettingsOverride(
            _dir.path(),
            {{"VpnServerIp", "127.0.0.1"}, {"WildcardDnsSuffix", "wild.test"}, {"ApiCertSha256", pin}})) {
        _problem = QStringLiteral("the settings override could not be written");
        return;
    }
    installAppSecurity();
    _backend = std::make_unique<MockBackendProcess>(QStringList{
        QStringLiteral("--cert"), certificate, QStringLiteral("--key"), key, QStringLiteral("--host"), host});
    if (!_backend->ready()) {
        _problem = _backend->problem();
        return;
    }
    // Made last, so control() and all that uses it require an empty problem().
    _control = std::make_unique<PinnedClient>(pin);
    _timings.attemptLimit = 3s;
    _timings.publicLimit = 3s;
    _timings.loginLimit = 3s;
    _timings.paymentCreateLimit = 3s;
    _timings.paymentStatusLimit = 3s;
    _timings.retryPause = 100ms;
}

BackendFixture::~BackendFixture() = default;

Answer BackendFixture::control(const QByteArray& method, const QString& pathAndQuery,
                               const QByteArray& body) {
    return _control->send(method, baseUrl() + pathAndQuery, body,
                          {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
}

bool BackendFixture::reset() {
    return control("POST", QStringLiteral("/__mock/reset")).status == 200;
}

// `script` is a copy, and `count` replaces a count it already holds.
bool BackendFixture::addFault(const QString& path, Json script, int count) {
    script["path"] = json::str(path);
    script["count"] = count;
    return control("POST", QStringLiteral("/__mock/faults"), json::dumpCompact(script)).status == 200;
}

// The path travels as a query value, so its slashes are encoded too: /api/x becomes %2Fapi%2Fx. A
// failed request gives a null Json, which counts as empty just like a log without entries.
Json BackendFixture::requestsTo(const QString& path) {
    const Answer answer = control("GET", QStringLiteral("/__mock/requests?path=") +
                                             QString::fromLatin1(QUrl::toPercentEncoding(path)));
    return answer.status == 200 ? json::parse(answer.body) : Json();
}

bool BackendFixture::pay(const QString& contractId) {
    return control("POST", QStringLiteral("/__mock/pay"),
                   json::dumpCompact(Json{{"contract_id", json::str(contractId)}}))
               .status == 200;
}

// The order of the two pushes matters: preferences() takes the last but one and secure() the last.
// The stores sit behind pointers, so earlier clients' stores stay in place when the vector grows.
ApiClient BackendFixture::client() {
    _stores.push_back(std::make_unique<MemoryKeyValueStore>());
    _stores.push_back(std::make_unique<MemoryKeyValueStore>());
    return ApiClient(preferences(), secure(), _timings, {baseUrl()});
}

// Without a token in the answer nothing is saved, and the client comes back signed out.
ApiClient BackendFixture::signedIn(const QString& email) {
    ApiClient api = client();
    const Json answer = testing::runToEnd(api.login(email));
    const QString token = json::textOrNone(answer, "token").value_or(QString());
    if (!token.isEmpty())
        testing::runToEnd(api.saveSession(token, email));
    return api;
}
