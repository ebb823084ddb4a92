// The API client without a network: the response and failure routines, the candidate bases, and
// the session and cache stores with the secure-store migration.

#include "api/api_client.h"
#include "common/errors.h"
#include "common/settings.h"
#include "platform/key_value_store.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using testing::failureOf;

// A store that logs every change as "<name> <operation> <key>" into a log shared by several stores.
// With `shared` it is one flat namespace of names for every program, as the Windows credential
// store is: a bare name there may be another program's entry.
class RecordingStore final : public KeyValueStore {
public:
    // The log is held by reference and must outlive the store. Two stores writing to one list make
    // the order of changes between them checkable, not just the order within each.
    RecordingStore(QString name, QStringList& log) : _name(std::move(name)), _log(log) {}
    QMap<QString, QString> values;
    bool shared = false;

    bool namesAreShared() const override { return shared; }

    // Reads leave no trace in the log, so an expected log lists changes alone. An entry that
    // exists but is empty is given back as a value; nullopt means that the key is absent.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        _log << _name + QStringLiteral(" write ") + key;
        values.insert(key, value);
        co_return;
    }
    // A removal is logged even when the key does not exist, so an expected log shows what the
    // client asked for, not what was really there.
    QCoro::Task<> remove(QString key) override {
        _log << _name + QStringLiteral(" remove ") + key;
        values.remove(key);
        co_return;
    }

private:
    QString _name;
    QStringList& _log;
};

// Every reply made here claims to be JSON, so the rows that expect HTML to be recognised depend on
// the body and not on the content type.
HttpResponse reply(int status, const QByteArray& body) {
    return HttpResponse(status, {{QStringLiteral("content-type"), QStringLiteral("application/json")}}, body);
}

// No operation here may reach a network: a closed port on loopback answers at once.
const QStringList kClosedBase{QStringLiteral("https://127.0.0.1:9")};

const QString kLink = QStringLiteral("vless://uuid@127.0.0.1:443?security=reality#x");

} // namespace

// Each function builds its own stores and client, so stored entries do not pass from one test to
// the next; the settings override and the list of lingering stores are what they share. A function
// whose name ends in _data fills the table, and its namesake runs once per row. Failure texts are
// compared letter for letter, so new wording in the client needs the same change here.
class ApiClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the test functions if it fails. Both settings reach the
    // expectations below: the HTML failure names lindra.test:8443, and the configured base is the
    // server address followed by the suffix.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY(testing::useSettingsOverride(
            _dir.path(), {{"VpnServerIp", "127.0.0.1"}, {"WildcardDnsSuffix", "lindra.test"}}));
        // Reading the suffix back shows that the override took effect. Without this check a bad
        // override would surface later as puzzling differences in texts and addresses.
        QCOMPARE(appSettings().WildcardDnsSuffix, QStringLiteral("lindra.test"));
    }

    // A null `failure` marks the row that must parse. The status does not decide the outcome here,
    // it is merely quoted in some of the texts: HTML gives the same failure at 200 and at 404.
    void jsonMap_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        const QByteArray longText(120, 'x');
        QTest::newRow("object") << 200 << QByteArray(" {\"a\":1} ") << QString();
        QTest::newRow("empty") << 502 << QByteArray(" \r\n ")
                               << "Exception: Пустой ответ сервера (HTTP 502). Проверьте интернет и обновите "
                                  "приложение.";
        QTest::newRow("doctype") << 200 << QByteArray("<!DOCTYPE html><p>hi</p>")
                                 << "Exception: Сервер вернул HTML вместо JSON. Откройте сайт через "
                                    "lindra.test:8443.";
        QTest::newRow("html tag") << 404 << QByteArray("  <html><body/></html>")
                                  << "Exception: Сервер вернул HTML вместо JSON. Откройте сайт через "
                                     "lindra.test:8443.";
        // The tag is matched in lower case alone, so this body falls through to the general
        // failure, which quotes it.
        QTest::newRow("upper-case HTML tag is not HTML")
            << 200 << QByteArray("<HTML>") << "Exception: Неверный ответ сервера (HTTP 200): <HTML>";
        // Of 120 characters the first 80 are quoted and an ellipsis is added. The next row has
        // exactly 80 and gets no ellipsis, which pins the boundary between the two.
        QTest::newRow("120 characters cut to 80")
            << 500 << longText
            << "Exception: Неверный ответ сервера (HTTP 500): " + QString(80, QLatin1Char('x')) + "…";
        QTest::newRow("80 characters kept whole")
            << 500 << QByteArray(80, 'y')
            << "Exception: Неверный ответ сервера (HTTP 500): " + QString(80, QLatin1Char('y'));
        // Valid JSON is not enough: an array or a string at the top level fails with the same text
        // as a body that does not parse, because callers are promised an object.
        QTest::newRow("top-level array")
            << 200 << QByteArray("[1,2]") << "Exception: Неверный ответ сервера (HTTP 200): [1,2]";
        QTest::newRow("top-level string")
            << 200 << QByteArray("\"ok\"") << "Exception: Неверный ответ сервера (HTTP 200): \"ok\"";
    }
    void jsonMap() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // Stays empty unless _jsonMap returns, so a call that gave nothing cannot be mistaken for
        // one that gave an object.
        std::optional<Json> object;
        const auto raised = failureOf([&] { object = api_client::_jsonMap(reply(status, body)); });
        if (failure.isEmpty()) {
            QCOMPARE(raised, std::nullopt);
            QCOMPARE(object, std::optional(Json{{"a", 1}}));
        } else {
            QCOMPARE(raised, std::optional(failure));
        }
    }

    void ensureOk_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("failure");
        // The highest status that passes. The empty body shows that it is not parsed below 400,
        // since parsing it would raise the empty-answer failure seen in the jsonMap rows.
        QTest::newRow("399 passes") << 399 << QByteArray() << QString() << QString();
        // Of several entries the first msg is used: "field required" is reported and "other" is
        // dropped.
        QTest::newRow("array with msg")
            << 422
            << QByteArray(
                   "{\"detail\":[{\"loc\":[\"body\"],\"msg\":\"field required\"},{\"msg\":\"other\"}]}")
            << QString() << "Exception: field required";
        QTest::newRow("array with a numeric msg")
            << 422 << QByteArray("{\"detail\":[{\"msg\":7}]}") << QString() << "Exception: 7";
        // A null msg counts as none and "b" is no object, so the whole array becomes the text,
        // printed without quotes around keys and strings.
        QTest::newRow("array without msg") << 400 << QByteArray("{\"detail\":[{\"msg\":null,\"x\":1},\"b\"]}")
                                           << QString() << "Exception: [{msg: null, x: 1}, b]";
        QTest::newRow("text detail") << 403 << QByteArray("{\"detail\":\"Invalid token\"}") << QString()
                                     << "Exception: Invalid token";
        QTest::newRow("no detail") << 400 << QByteArray("{\"error\":\"x\"}") << QString()
                                   << "Exception: Request failed";
        // A null detail is treated like a missing one, and the caller's own text takes the place
        // of "Request failed".
        QTest::newRow("null detail, own fallback")
            << 500 << QByteArray("{\"detail\":null}") << "Payment create failed"
            << "Exception: Payment create failed";
        // The failure to parse the body comes through as it is; the fallback text is for bodies
        // that are objects without a usable detail.
        QTest::newRow("body not JSON") << 502 << QByteArray("Bad Gateway") << QString()
                                       << "Exception: Неверный ответ сервера (HTTP 502): Bad Gateway";
    }
    void ensureOk() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, fallback);
        QFETCH(QString, failure);
        const HttpResponse response = reply(status, body);
        const auto raised = failureOf([&] {
            // An empty fallback column means that the argument is left out, so these rows also pin
            // the default text "Request failed".
            if (fallback.isEmpty())
                api_client::_ensureOk(response);
            else
                api_client::_ensureOk(response, fallback);
        });
        QCOMPARE(raised, failure.isEmpty() ? std::nullopt : std::optional(failure));
    }

    // Two separate judgements are made of each failure: the text shown to the user and whether it
    // counts as transient. They need not agree: "Connection refused" reads the same to the user
    // either way, yet it is transient as a ClientSocket failure and not as a Plain one. The kind
    // travels through the table as an int and is cast back in the test.
    void humanError_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("human");
        QTest::addColumn<bool>("transient");
        using K = AppError::Kind;
        const QString noAnswer = QStringLiteral("Сервер не отвечает. Проверьте интернет и попробуйте снова.");
        const QString insecure = QStringLiteral("Ошибка защищённого соединения с сервером.");
        const QString noConnection = QStringLiteral("Нет связи с сервером. Проверьте интернет.");
        QTest::newRow("time-out") << int(K::Timeout) << "Future not completed" << noAnswer << true;
        QTest::newRow("unreachable") << int(K::Plain) << "API unreachable" << noAnswer << true;
        QTest::newRow("empty answer") << int(K::Plain) << "Пустой ответ сервера" << noAnswer << false;
        QTest::newRow("handshake") << int(K::Handshake) << "Handshake error in client" << insecure << false;
        QTest::newRow("certificate") << int(K::Plain) << "CERTIFICATE_VERIFY_FAILED" << insecure << false;
        QTest::newRow("mismatch") << int(K::Plain) << "TLS/HTTP mismatch on API port" << insecure << false;
        QTest::newRow("host lookup") << int(K::Socket) << "Failed host lookup: 'x'" << noConnection << true;
        QTest::newRow("unreachable network")
            << int(K::Plain) << "Network is unreachable" << noConnection << false;
        QTest::newRow("refused") << int(K::Plain) << "Connection refused" << noConnection << false;
        QTest::newRow("wrapped socket failure")
            << int(K::ClientSocket) << "Connection refused" << noConnection << true;
        QTest::newRow("client") << int(K::Client) << "Connection closed" << noConnection << true;
        QTest::newRow("rate limit") << int(K::Plain)
                                    << "Слишком много попыток. Подождите минуту и попробуйте снова."
                                    << "Слишком много попыток. Подождите минуту и попробуйте снова." << false;
        // The rate-limit text is looked for before the time-out fragment, so the message is shown
        // unchanged. The transient check does not make that exception and still reacts to
        // "TimeoutException".
        QTest::newRow("rate limit beats a TimeoutException fragment")
            << int(K::Plain) << "Слишком много попыток (TimeoutException)"
            << "Слишком много попыток (TimeoutException)" << true;
        QTest::newRow("plain message") << int(K::Plain) << "Ошибка входа"
                                       << "Ошибка входа" << false;
        // Every "Exception: " is cut out, not just a leading one. With its kind in front the text
        // is "FormatException: Exception: x"; taking out both occurrences leaves "Format" and "x".
        QTest::newRow("every prefix removed") << int(K::Format) << "Exception: x"
                                              << "Formatx" << false;
        // In lower case neither "TLS" nor "SocketException" is recognised, so the message is
        // passed on as it stands.
        QTest::newRow("case matters") << int(K::Plain) << "tls socketexception"
                                      << "tls socketexception" << false;
    }
    void humanError() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        // Both routines take an exception pointer, so one failure can be made without throwing it
        // and then judged twice.
        const auto failure = std::make_exception_ptr(AppError(AppError::Kind(kind), message));
        QTEST(api_client::_humanError(failure), "human");
        QTEST(api_client::_isTransientNetworkError(failure), "transient");
    }

    // The order of the result is the order in which bases are tried. Repeats collapse to their
    // first place: with b remembered and {a, b} configured, the list is {b, a} and not {b, a, b}.
    void candidateBases_data() {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QStringList>("configured");
        QTest::addColumn<QStringList>("candidates");
        const QString a = QStringLiteral("https://a:9443");
        const QString b = QStringLiteral("https://b:9443");
        QTest::newRow("shipped list") << QString() << QStringList{a, a} << QStringList{a};
        QTest::newRow("remembered first") << b << QStringList{a, b} << QStringList{b, a};
        // Both the plain HTTP address and the empty entry are left out, which leaves b alone.
        QTest::newRow("plain HTTP dropped")
            << QString() << QStringList{QStringLiteral("http://a:9443"), b, QString()} << QStringList{b};
        // An empty list is a valid result here; noUsableBaseIsUnreachable shows what a request
        // then makes of it.
        QTest::newRow("nothing usable")
            << QString() << QStringList{QStringLiteral("ftp://a")} << QStringList{};
    }
    void candidateBases() {
        QFETCH(QString, remembered);
        QFETCH(QStringList, configured);
        QTEST(api_client::_candidateBases(remembered, configured), "candidates");
    }

    // The host is the server address, a dot and the wildcard suffix, both from the override. The
    // repeated entry adds no second candidate, as the "shipped list" row shows.
    void configuredBasesAreTheApiBaseTwice() {
        QCOMPARE(ApiClient::configuredBaseUrls(),
                 QStringList(2, QStringLiteral("https://127.0.0.1.lindra.test:9443")));
    }

    void noUsableBaseIsUnreachable() {
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        // The one base is plain HTTP and is dropped from the candidates, so the request loop has
        // nothing to try.
        const ApiClient client(preferences, secure, {}, {QStringLiteral("http://127.0.0.1:9")});
        // The lambda contains no co_await or co_return, so it is an ordinary function that throws
        // as soon as it is called. Its text differs from the expected one, which would give away
        // any attempt.
        const RequestBuilder never = [](QString, std::chrono::milliseconds) -> QCoro::Task<HttpResponse> {
            throw AppError::plain(QStringLiteral("no request may be made"));
        };
        SendOptions options;
        options.timeout = 1500ms;
        const auto failure = failureOf(api_client::_send(client, never, options));
        // The text quotes the limit that was set, not the time that passed: 1500 ms is written as
        // hours, minutes and seconds with six decimals, 0:00:01.500000.
        QCOMPARE(failure,
                 std::optional(QStringLiteral("TimeoutException after 0:00:01.500000: API unreachable")));
    }

    // Pins where a secret is looked for: first the prefixed name in the secure store, then the
    // bare name there if the store is the program's own, then the preferences. What is found under
    // an old name is moved to the prefixed one. In the input columns a null string means no entry
    // at all, which isNull() keeps apart from an entry that is present but empty.
    void secretsMoveToTheirPrefixedName_data() {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("inSecure");
        QTest::addColumn<QString>("bareInSecure");
        QTest::addColumn<QString>("inPreferences");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("log");
        // The new entry is written before the old one is removed. If the work stops between the
        // two steps, the secret exists twice rather than being lost.
        const QStringList fromPreferences{"secure write vpn_lindra/auth_token",
                                          "preferences remove auth_token"};
        const QStringList fromSecure{"secure write vpn_lindra/auth_token", "secure remove auth_token"};
        QTest::newRow("left in the preferences by an older version")
            << false << QString() << QString() << "old-token"
            << "old-token" << fromPreferences;
        // The empty log shows that a read which finds the prefixed entry changes nothing: the
        // older copies stay where they are until clearSession removes them.
        QTest::newRow("prefixed copy wins") << false << "new-token"
                                            << "old-secure"
                                            << "old-token"
                                            << "new-token" << QStringList{};
        QTest::newRow("empty prefixed entry counts as none") << false << "" << QString() << "old-token"
                                                             << "old-token" << fromPreferences;
        // The bare secure entry wins over the preferences copy, and that copy is left in place:
        // the expected log has no removal from the preferences.
        QTest::newRow("bare name in a store of our own") << false << QString() << "old-secure"
                                                         << "old-token"
                                                         << "old-secure" << fromSecure;
        // The same entry as in a store of our own would be moved; here it is neither returned nor
        // touched.
        QTest::newRow("bare name in a shared store may be another program's")
            << true << QString() << "foreign" << QString() << QString() << QStringList{};
        QTest::newRow("preferences copy is ours in a shared store too") << true << QString() << "foreign"
                                                                        << "old-token"
                                                                        << "old-token" << fromPreferences;
        QTest::newRow("nowhere") << false << QString() << QString() << QString() << QString()
                                 << QStringList{};
    }
    void secretsMoveToTheirPrefixedName() {
        QFETCH(bool, shared);
        QFETCH(QString, inSecure);
        QFETCH(QString, bareInSecure);
        QFETCH(QString, inPreferences);
        QFETCH(QString, token);
        QStringList log;
        RecordingStore preferences(QStringLiteral("preferences"), log);
        RecordingStore secure(QStringLiteral("secure"), log);
        secure.shared = shared;
        if (!inSecure.isNull())
            secure.values.insert("vpn_lindra/auth_token", inSecure);
        if (!bareInSecure.isNull())
            secure.values.insert("auth_token", bareInSecure);
        if (!inPreferences.isNull())
            preferences.values.insert("auth_token", inPreferences);
        const ApiClient client(preferences, secure, {}, kClosedBase);

        const auto read = testing::runToEnd(client.getToken());
        // A null token column stands for nullopt, so "no token" is told apart from an empty one.
        QCOMPARE(read, token.isNull() ? std::nullopt : std::optional(token));
        QTEST(log, "log");
        if (!token.isNull())
            QCOMPARE(secure.values.value("vpn_lindra/auth_token"), token);
        // Both rows with a shared store put "foreign" under the bare name, and it must still be
        // there after the read.
        if (shared)
            QCOMPARE(secure.values.value("auth_token"), bareInSecure);
    }

    // The Windows credential store: one flat namespace, where another program keeps entries under
    // the bare names. Ours never read, overwrite or delete them.
    void foreignCredentialsAreLeftAlone() {
        QStringList log;
        RecordingStore preferences(QStringLiteral("preferences"), log);
        RecordingStore secure(QStringLiteral("secure"), log);
        secure.shared = true;
        const QMap<QString, QString> foreign{{"auth_token", "their-token"},
                                             {"cached_vless_link", "vless://their@10.0.0.1:443#theirs"}};
        secure.values = foreign;
        // The remembered owner equals the e-mail asked for below, so the owner check cannot be
        // what withholds the other program's link; ignoring the bare name must do that.
        preferences.values = {{"device_id", "win-pc-0123456789"},
                              {"device_id_v", "2"},
                              {"auth_email", "me@x.io"},
                              {"cached_vless_link_email", "me@x.io"}};
        const ApiClient client(preferences, secure, {}, kClosedBase);

        QCOMPARE(testing::runToEnd(client.getToken()), std::nullopt);
        // With the other program's token present under the bare name, the headers must still fail
        // as if nobody had signed in.
        QCOMPARE(failureOf(api_client::_authHeaders(client)),
                 std::optional(QStringLiteral("Exception: Not authenticated")));
        QCOMPARE(testing::runToEnd(api_client::_getCachedVlessLink(client, QStringLiteral("me@x.io"))),
                 std::nullopt);

        testing::runToEnd(client.saveSession(QStringLiteral("tok"), QStringLiteral("me@x.io")));
        testing::runToEnd(api_client::_cacheVlessLink(client, QStringLiteral("me@x.io"), kLink));
        QCOMPARE(testing::runToEnd(client.getToken()), std::optional(QStringLiteral("tok")));
        QCOMPARE(testing::runToEnd(api_client::_getCachedVlessLink(client, QStringLiteral("me@x.io"))),
                 std::optional(kLink));
        testing::runToEnd(client.clearSession());

        // Compares the whole store: our prefixed entries are gone again and theirs are unchanged.
        // The loop over the log adds what a final state cannot show, such as an entry that was
        // removed and then put back.
        QCOMPARE(secure.values, foreign);
        for (const QString& entry : std::as_const(log))
            QVERIFY2(!entry.startsWith(QLatin1String("secure ")) ||
                         entry.contains(QLatin1String("vpn_lindra/")),
                     qPrintable(entry));
    }

    void sessionIsSavedAndClearedInOrder() {
        QStringList log;
        RecordingStore preferences(QStringLiteral("preferences"), log);
        RecordingStore secure(QStringLiteral("secure"), log);
        // None of these five entries belongs to the session, so signing out must keep them, the
        // device identifier above all.
        preferences.values = {{"device_id", "win-pc-1234567890"},
                              {"device_id_prev", "old"},
                              {"device_id_v", "2"},
                              {"app_lang", "en"},
                              {"pending_referral_code", "FRIEND"}};
        const ApiClient client(preferences, secure, {}, kClosedBase);

        testing::runToEnd(client.saveSession(QStringLiteral("tok"), QStringLiteral("me@x.io")));
        // Comparing the whole map shows that the token is the one thing written to the secure
        // store; the e-mail goes to the preferences.
        QCOMPARE(secure.values, (QMap<QString, QString>{{"vpn_lindra/auth_token", "tok"}}));
        QCOMPARE(preferences.values.value("auth_email"), QStringLiteral("me@x.io"));
        QVERIFY(!preferences.values.contains("auth_token"));
        QCOMPARE(testing::runToEnd(client.getEmail()), std::optional(QStringLiteral("me@x.io")));
        testing::runToEnd(api_client::_cacheVlessLink(client, QStringLiteral(" Me@X.io "), kLink));
        QCOMPARE(preferences.values.value("cached_vless_link_email"), QStringLiteral("me@x.io"));
        QCOMPARE(secure.values.value("vpn_lindra/cached_vless_link"), kLink);

        // Emptied so that the comparison below sees the changes made by clearSession alone.
        log.clear();
        const auto kept = preferences.values;
        testing::runToEnd(client.clearSession());
        // Each secret goes from its prefixed name, its bare name and the preferences, in that
        // order, and the e-mail that belongs to it goes last. Removing just the new name would let
        // the next read bring back an old copy. The bare names are listed because this store is
        // not shared.
        QCOMPARE(log, (QStringList{"secure remove vpn_lindra/auth_token", "secure remove auth_token",
                                   "preferences remove auth_token", "preferences remove auth_email",
                                   "secure remove vpn_lindra/cached_vless_link",
                                   "secure remove cached_vless_link", "preferences remove cached_vless_link",
                                   "preferences remove cached_vless_link_email"}));
        QVERIFY(secure.values.isEmpty());
        for (const char* key :
             {"device_id", "device_id_prev", "device_id_v", "app_lang", "pending_referral_code"})
            QCOMPARE(preferences.values.value(key), kept.value(key));
        // Together with the five values checked above, the count proves that nothing else is left
        // over.
        QCOMPARE(preferences.values.size(), 5);
    }

    void storeFailuresAndStallsGiveNone_data() {
        QTest::addColumn<bool>("stall");
        QTest::newRow("store fails") << false;
        QTest::newRow("store does not open in time") << true;
    }
    void storeFailuresAndStallsGiveNone() {
        QFETCH(bool, stall);
        // The client gives up after its limit while the store's delay is still running, so the
        // stores must outlive this function.
        MemoryKeyValueStore& preferences = lingeringStore();
        MemoryKeyValueStore& secure = lingeringStore();
        preferences.values = {{"auth_email", "me@x.io"}, {"cached_vless_link_email", "me@x.io"}};
        // Every secret sits in the preferences store, so reading it means writing the secure store.
        preferences.values.insert("auth_token", "tok");
        preferences.values.insert("cached_vless_link", kLink);
        ApiClient::Timings timings;
        // Far below the 300 ms delay, so in the stalled row the limit ends the wait and not the
        // store.
        timings.storeLimit = 100ms;
        if (stall) {
            preferences.delay = 300ms;
            secure.delay = 300ms;
        } else {
            // The secrets can still be read from the preferences but cannot be moved. The expected
            // result is then none, not the value that failed to move.
            secure.failWrites = true;
        }
        const ApiClient client(preferences, secure, timings, kClosedBase);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(testing::runToEnd(client.getToken()), std::nullopt);
        QCOMPARE(testing::runToEnd(api_client::_getCachedVlessLink(client, QStringLiteral("me@x.io"))),
                 std::nullopt);
        if (stall) {
            QCOMPARE(testing::runToEnd(client.getEmail()), std::nullopt);
            // Three calls given up at 100 ms take about 300 ms, whereas waiting out a 300 ms delay
            // in each would take at least 900. The bound of 600 lies between the two, with room
            // for a slow machine.
            QVERIFY2(elapsed.elapsed() < 600, qPrintable(QString::number(elapsed.elapsed())));
        }
    }

    // A cached link is given when the e-mail asked for equals the stored owner exactly and the
    // link is a VLESS one. Otherwise one account could be handed the link of another.
    void cachedLinkOnlyForItsOwnEmail_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("given");
        QTest::newRow("same e-mail") << "me@x.io" << kLink << "me@x.io" << true;
        QTest::newRow("another e-mail") << "other@x.io" << kLink << "me@x.io" << false;
        QTest::newRow("letter case differs") << "me@x.io" << kLink << "Me@x.io" << false;
        QTest::newRow("not a VLESS link") << "me@x.io"
                                          << "vmess://x"
                                          << "me@x.io" << false;
        // The owner is empty in both of these rows, so a bare comparison would accept the empty
        // e-mail; a missing or empty question must get nothing all the same.
        QTest::newRow("no e-mail asked") << "" << kLink << QString() << false;
        QTest::newRow("empty e-mail asked") << "" << kLink << "" << false;
    }
    void cachedLinkOnlyForItsOwnEmail() {
        QFETCH(QString, owner);
        QFETCH(QString, link);
        QFETCH(QString, asked);
        QFETCH(bool, given);
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        preferences.values.insert("cached_vless_link_email", owner);
        secure.values.insert("vpn_lindra/cached_vless_link", link);
        const ApiClient client(preferences, secure, {}, kClosedBase);
        // A null column becomes nullopt, while an empty one is passed as an empty string, so the
        // last two rows take different ways into the call.
        const auto cached = testing::runToEnd(
            api_client::_getCachedVlessLink(client, asked.isNull() ? std::nullopt : std::optional(asked)));
        QCOMPARE(cached, given ? std::optional(link) : std::nullopt);
    }

    void cachingIgnoresStoreFailures() {
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        secure.failWrites = true;
        const ApiClient client(preferences, secure, {}, kClosedBase);
        testing::runToEnd(api_client::_cacheVlessLink(client, QStringLiteral("me@x.io"), kLink));
        // The one attempted write is counted although it failed, and the failure does not reach
        // the caller. The preferences stay empty because the owner is written after the link has
        // been stored; otherwise a new owner could end up beside an older link.
        QCOMPARE(secure.writes, 1);
        QVERIFY(preferences.values.isEmpty());
    }

    void pendingReferralCode() {
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        const ApiClient client(preferences, secure, {}, kClosedBase);
        QCOMPARE(testing::runToEnd(client.getPendingReferralCode()), std::nullopt);
        testing::runToEnd(client.savePendingReferralCode(QStringLiteral("FRIEND")));
        QCOMPARE(testing::runToEnd(client.getPendingReferralCode()), std::optional(QStringLiteral("FRIEND")));
        // Both an empty code and nullopt delete the entry rather than storing an empty text. A new
        // code is saved between the two, so that the second deletion has something to remove.
        testing::runToEnd(client.savePendingReferralCode(QString()));
        QVERIFY(!preferences.values.contains("pending_referral_code"));
        testing::runToEnd(client.savePendingReferralCode(QStringLiteral("AGAIN")));
        testing::runToEnd(client.savePendingReferralCode(std::nullopt));
        QVERIFY(!preferences.values.contains("pending_referral_code"));
        // The code is no secret and is kept in the preferences alone.
        QVERIFY(secure.values.isEmpty());
    }

    void authenticatedHeaders() {
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        // A device identifier already in place is sent unchanged, which is what lets the expected
        // header be written out in full.
        preferences.values = {{"device_id", "win-pc-0123456789"}, {"device_id_v", "2"}};
        const ApiClient client(preferences, secure, {}, kClosedBase);
        QCOMPARE(failureOf(api_client::_authHeaders(client)),
                 std::optional(QStringLiteral("Exception: Not authenticated")));
        // An empty token fails just like a missing one, so no request goes out with a bare "Bearer
        // ".
        secure.values.insert("vpn_lindra/auth_token", "");
        QCOMPARE(failureOf(api_client::_authHeaders(client)),
                 std::optional(QStringLiteral("Exception: Not authenticated")));
        // The same client now succeeds where it failed before, so each call reads the token from
        // the store anew.
        secure.values.insert("vpn_lindra/auth_token", "tok");
        QCOMPARE(testing::runToEnd(api_client::_authHeaders(client)),
                 (HeaderList{{"Authorization", "Bearer tok"},
                             {"Content-Type", "application/json"},
                             {"X-Device-Id", "win-pc-0123456789"}}));
    }

    void operationsWithoutTokenAskNothing() {
        MemoryKeyValueStore preferences;
        MemoryKeyValueStore secure;
        // A remembered e-mail without a token is not a session.
        preferences.values.insert("auth_email", "me@x.io");
        const ApiClient client(preferences, secure, {}, kClosedBase);
        const std::optional<QString> notAuthenticated(QStringLiteral("Exception: Not authenticated"));
        // The base is a closed port, so an attempted request would end in a connection failure.
        // Getting "Not authenticated" instead shows that the token is checked first.
        QCOMPARE(failureOf(client.fetchMe()), notAuthenticated);
        QCOMPARE(failureOf(client.fetchReferralMe()), notAuthenticated);
        QCOMPARE(failureOf(client.cancelSubscription()), notAuthenticated);
        QCOMPARE(failureOf(client.fetchVlessLink()), notAuthenticated);
    }

    // The device identifier gets a limit of its own; its time-out is passed on as it is.
    void loginDeviceIdentifierLimit() {
        MemoryKeyValueStore& preferences = lingeringStore();
        MemoryKeyValueStore& secure = lingeringStore();
        // The slow store is the one that holds the device identifier; its 300 ms outlast the 50 ms
        // limit set below.
        preferences.delay = 300ms;
        ApiClient::Timings timings;
        timings.deviceIdLimit = 50ms;
        const ApiClient client(preferences, secure, timings, kClosedBase);
        const auto failure = failureOf(client.login(QStringLiteral("me@x.io")));
        // No other limit is set to 50 ms here, so the duration in the text tells which one
        // expired. The rest of the message is left open.
        QVERIFY2(failure && failure->startsWith("TimeoutException after 0:00:00.050000"),
                 qPrintable(failure.value_or("no failure")));
    }

    // Abandoned work goes on after its limit; it ends here rather than being cut off at exit with
    // its coroutines still suspended.
    void cleanupTestCase() {
        // A store is idle once its count of running operations is back to zero.
        const auto idle = [this] {
            return std::all_of(_lingering.begin(), _lingering.end(),
                               [](const auto& store) { return store->busy == 0; });
        };
        // This macro handles events while it waits, which the suspended coroutines need in order
        // to finish; a plain loop would block them. It ends as soon as the stores are idle and
        // fails after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 10'000);
    }

private:
    // A store that abandoned work may still use after the test function has returned.
    MemoryKeyValueStore& lingeringStore() {
        // Each store has its own place on the heap, so references handed out earlier stay valid
        // when the vector grows. The stores are freed with the test object, after cleanupTestCase
        // has waited for them.
        return *_lingering.emplace_back(std::make_unique<MemoryKeyValueStore>());
    }

    // Holds the settings file and is deleted with the test object, so it lasts for the whole run.
    QTemporaryDir _dir;
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _lingering;
};

// Timers and coroutines need an event loop but no windows, so a core application is enough. The
// moc output is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "tst_api_client.moc"
