/*
 * Runs a mock backend process for the UI tests and points the application's settings at it.
 * start() makes a certificate, derives the pin from it, launches the process and writes the
 * override, in that order, because each step needs the result of the one before. After that,
 * client() builds API clients for the backend's address, while control() carries the test commands
 * that reset it, script faults, set accounts and read its request log. Those commands need a
 * successful start(), which creates the pinned client they share.
 */
#include "ui_backend_fixture.h"

#include "api/pinned_http.h"
#include "common/settings.h"
#include "support/test_support.h"

#include <QUrl>

using namespace std::chrono_literals;

namespace {

const QString DeviceId = QStringLiteral("win-ui-11111111-2222-4333-8444-555555555555");

} // namespace

bool UiBackend::start() {
    if (!_dir.isValid()) {
        _problem = QStringLiteral("no temporary directory");
        return false;
    }
    // This is the VpnServerIp and WildcardDnsSuffix values written below, joined by a dot. The
    // certificate is issued for it, so the three must change together.
    const QString host = QStringLiteral("127.0.0.1.wild.test");
    const QString certificate = _dir.filePath(QStringLiteral("cert.pem"));
    const QString key = _dir.filePath(QStringLiteral("key.pem"));
    if (!testing::makeCertificate(certificate, key, host)) {
        _problem = QStringLiteral("openssl could not make a certificate");
        return false;
    }
    const QString pin = testing::certificateSha256(certificate);
    // Started before the override is written, because GeoCountryService needs the base URL of the
    // running process.
    _backend = std::make_unique<MockBackendProcess>(QStringList{
        QStringLiteral("--cert"), certificate, QStringLiteral("--key"), key, QStringLiteral("--host"), host});
    if (!_backend->ready()) {
        _problem = _backend->problem();
        return false;
    }
    // The country service is the backend too, so the language refinement stays on loopback.
    if (!testing::useSettingsOverride(_dir.path(), {{"VpnServerIp", "127.0.0.1"},
                                                    {"WildcardDnsSuffix", "wild.test"},
                                                    {"ApiCertSha256", pin},
                                                    {"GeoCountryService", _backend->baseUrl()}})) {
        _problem = QStringLiteral("the settings override could not be written");
        return false;
    }
    // Kept after the override, since the settings must not be read before it is in place.
    installAppSecurity();
    _control = std::make_unique<PinnedClient>(pin);
    return true;
}

// A request that hangs fails after 3 s, and the 1 ms pauses let a test go through several retries
// at almost no cost.
ApiClient::Timings UiBackend::shortTimings() {
    ApiClient::Timings timings;
    timings.attemptLimit = 3s;
    timings.loginLimit = 3s;
    timings.logoutLimit = 3s;
    timings.publicLimit = 3s;
    timings.vlessLimit = 3s;
    timings.retryPause = 1ms;
    timings.vlessRetryPause = 1ms;
    return timings;
}

// Both entries are overwritten on each call, so a different device id already in the store is
// lost.
ApiClient UiBackend::client(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure) const {
    preferences.values.insert(QStringLiteral("device_id"), DeviceId);
    preferences.values.insert(QStringLiteral("device_id_v"), QStringLiteral("2"));
    return ApiClient(preferences, secure, shortTimings(), {baseUrl()});
}

// The vector holds pointers, so when it grows only these move and references handed out earlier
// stay valid.
MemoryKeyValueStore& UiBackend::newStore() {
    _stores.push_back(std::make_unique<MemoryKeyValueStore>());
    return *_stores.back();
}

Answer UiBackend::control(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body) {
    return _control->send(method, baseUrl() + pathAndQuery, body,
                          {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
}

bool UiBackend::reset() {
    return control("POST", QStringLiteral("/__mock/reset")).status == 200;
}

// A "path" already present in the script is replaced by the argument.
bool UiBackend::addFault(const QString& path, Json script) {
    script["path"] = json::str(path);
    return control("POST", QStringLiteral("/__mock/faults"), json::dumpCompact(script)).status == 200;
}

bool UiBackend::setAccount(Json account) {
    return control("POST", QStringLiteral("/__mock/accounts"), json::dumpCompact(account)).status == 200;
}

// Encoding turns "/a/b" into "%2Fa%2Fb" and keeps any "&" or "?" inside the value. A status other
// than 200 gives a default Json, not an error.
Json UiBackend::requestsTo(const QString& path) {
    const Answer answer = control("GET", QStringLiteral("/__mock/requests?path=") +
                                             QString::fromLatin1(QUrl::toPercentEncoding(path)));
    return answer.status == 200 ? json::parse(answer.body) : Json();
}

// Without a token in the answer nothing is saved and the result is false. Both tasks run to their
// end here, so the local client outlives them.
bool UiBackend::signIn(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure, const QString& email) {
    const ApiClient api = client(preferences, secure);
    const Json answer = testing::runToEnd(api.login(email));
    const std::optional<QString> token = json::textOrNone(answer, "token");
    if (!token)
        return false;
    testing::runToEnd(api.saveSession(*token, email));
    return true;
}
