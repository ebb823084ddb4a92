/*
 * Checks how the controller settles on a language: a supported stored choice comes first,
 * otherwise the device's language, which one request for the country may then refine. A rig joins
 * the controller to a local country service and an in-memory store and records its notifications.
 * Tests set the service's answer and the stored value first, since init() reads the store and may
 * start the request, then run init() or setLanguage() to the end on the event loop and compare
 * what was recorded.
 */
#include "common/async.h"
#include "country_server.h"
#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// How long a check that something does not happen waits after the country answer was written.
constexpr auto Settle = 200ms;

// A controller wired to an in-memory preferences store and the local backend's country service,
// reached through the process-wide client, recording the language at every notification.
struct Rig {
    // The server, the store and the HTTP client are declared ahead of the controller, so they are
    // destroyed after it. The controller is given a pointer to the store and a source that hands
    // out the client.
    CountryServer server;
    MemoryKeyValueStore store;
    std::unique_ptr<QNetworkAccessManager> network{CountryServer::newClient()};
    // The delay of the answer set last, which settled() adds to its wait.
    std::chrono::milliseconds answerDelay{0};
    // How often the controller asked for its HTTP client.
    int clientsAsked = 0;
    std::unique_ptr<LocaleController> controller;
    // The language at each notification, in order. Keeping the whole list shows a repeated or
    // surplus notification that the final language alone would hide.
    QStringList notified;
    // The stored choice as each notification saw it.
    QStringList storedAtNotification;

    // The country refinement's start, when the rig holds it back.
    std::function<void()> heldStart;

    // The limit bounds the country request. The callbacks set up here capture this, so a rig has
    // to stay where it was built.
    explicit Rig(const QLocale& device, std::chrono::milliseconds geoLimit = 2s,
                 bool holdRefinement = false) {
        LocaleOptions options;
        options.geoCountryService = server.baseUrl();
        options.timings.geoRequestLimit = geoLimit;
        // The device's locale comes from the test, so results do not depend on the machine that
        // runs it.
        options.deviceLocale = [device] { return device; };
        if (holdRefinement)
            options.refinementStart = [this](std::function<void()> start) { heldStart = std::move(start); };
        // Asked at the time of need, not at construction, which lets tests count the requests for
        // a client. After network is reset it hands out null.
        const NetworkSource source = [this] {
            ++clientsAsked;
            return network.get();
        };
        controller = std::make_unique<LocaleController>(&store, source, options);
        // Reading the store inside the handler pins down the order of writing and notifying: a
        // notification sent before the write would record the old value. The controller is also
        // the context object, so the connection ends with it.
        QObject::connect(controller.get(), &LocaleController::languageChanged, controller.get(), [this] {
            notified.append(controller->language());
            storedAtNotification.append(store.values.value(QStringLiteral("app_lang")));
        });
    }

    void answer(int status, const QByteArray& body,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        server.answer(status, body, delay);
        answerDelay = delay;
    }

    // Waits until the country service has the request and its answer is due, then a little longer
    // for the controller to have acted on it.
    bool settled() {
        // Returns false if no request arrives within five seconds, so a missing request fails the
        // test instead of passing as "nothing changed".
        if (!QTest::qWaitFor([this] { return server.requests() > 0; }, 5000))
            return false;
        // With an answer held back for 700 ms this waits 900 ms from the moment the request was
        // seen.
        QTest::qWait(int((answerDelay + Settle).count()));
        return true;
    }
};

} // namespace

class TestLocaleController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the first test.
    void initTestCase() { CountryServer::prepare(); }
    void startsInEnglish();
    void storedChoiceWins_data();
    void storedChoiceWins();
    void unsupportedStoredValueKeepsDeviceLanguage();
    void countryRefinement_data();
    void countryRefinement();
    void choiceDuringCountryRequestWins();
    void refinementBeginsWhenItsStartRuns();
    void refinementEndsWithItsHttpClient();
    void setLanguageStoresThenNotifies_data();
    void setLanguageStoresThenNotifies();
    void setLanguageSwitchesAtOnceAndNotifiesOnceStored();
    void setLanguageIgnoresUnsupportedCodes_data();
    void setLanguageIgnoresUnsupportedCodes();
    void failingStoreReachesCaller();
    void choiceSurvivesRestart();
    void catalogueFollowsLanguage();
};

void TestLocaleController::startsInEnglish() {
    // init() is not run here, so neither the Russian device nor the country service has a say yet
    // and the controller still has its starting language.
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia));
    QCOMPARE(rig.controller->language(), QStringLiteral("en"));
    QCOMPARE(LocaleController::supportedLanguages(), QStringList({"ru", "en", "hi"}));
}

void TestLocaleController::storedChoiceWins_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("hi") << "hi";
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

void TestLocaleController::storedChoiceWins() {
    QFETCH(QString, stored);
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia));
    // The device would give "ru" and the country "hi". The "en" row matches neither, so there the
    // result can come only from the stored value.
    rig.answer(200, "IN");
    rig.store.values.insert(QStringLiteral("app_lang"), stored);

    testing::runToEnd(rig.controller->init());

    QCOMPARE(rig.controller->language(), stored);
    QCOMPARE(rig.notified, QStringList{stored});
    // That nothing happens cannot be polled for, so the test waits a fixed time and then compares
    // again.
    QTest::qWait(int(Settle.count()));
    QCOMPARE(rig.server.requests(), 0);
    QCOMPARE(rig.notified, QStringList{stored});
    // No request, so no HTTP client either (nor the TLS library it loads).
    QCOMPARE(rig.clientsAsked, 0);
}

void TestLocaleController::unsupportedStoredValueKeepsDeviceLanguage() {
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia));
    rig.answer(200, "IN");
    // "de" is not a supported language, so the device's one is used and the country is still
    // asked. The stored value nevertheless keeps the answer from being applied: IN would otherwise
    // lead to "hi", as in the first row of countryRefinement. It is also left in the store
    // unchanged.
    rig.store.values.insert(QStringLiteral("app_lang"), QStringLiteral("de"));

    testing::runToEnd(rig.controller->init());
    QCOMPARE(rig.controller->language(), QStringLiteral("ru"));

    QVERIFY(rig.settled());
    QCOMPARE(rig.server.requests(), 1);
    QCOMPARE(rig.notified, QStringList{"ru"});
    QCOMPARE(rig.store.values.value(QStringLiteral("app_lang")), QStringLiteral("de"));
    QCOMPARE(rig.store.writes, 0);
}

void TestLocaleController::countryRefinement_data() {
    QTest::addColumn<QLocale>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("limitMs");
    // The expected notifications: the device's language first, then the country's if it leads to a
    // change.
    QTest::addColumn<QStringList>("notified");

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QLocale ukrainian(QLocale::Ukrainian, QLocale::Ukraine);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale hindi(QLocale::Hindi, QLocale::India);
    const QLocale russianInUkraine(QLocale::Russian, QLocale::Ukraine);

    QTest::newRow("device ru, country IN")
        << russian << 200 << QByteArray("IN") << 0 << 2000 << QStringList{"ru", "hi"};
    // Ukrainian is not a supported language, so the device falls back to "en" before the country
    // UA turns it into "ru".
    QTest::newRow("device uk, country UA")
        << ukrainian << 200 << QByteArray("UA") << 0 << 2000 << QStringList{"en", "ru"};
    // US leads to "en", which is already in use, so the answer causes no notification.
    QTest::newRow("device en, country US: no second notification")
        << english << 200 << QByteArray("US") << 0 << 2000 << QStringList{"en"};
    QTest::newRow("device hi, country KZ")
        << hindi << 200 << QByteArray("KZ") << 0 << 2000 << QStringList{"hi", "ru"};
    // The language part of the locale decides, not its territory. DE then shows a country that
    // leads to "en".
    QTest::newRow("russian in Ukraine counts as ru, country DE")
        << russianInUkraine << 200 << QByteArray("DE") << 0 << 2000 << QStringList{"ru", "en"};
    QTest::newRow("body trimmed and upper-cased")
        << english << 200 << QByteArray("ru\n") << 0 << 2000 << QStringList{"en", "ru"};
    // The body becomes "NP" once the blanks and the line break are trimmed and the letters
    // upper-cased, which gives "hi".
    QTest::newRow("blanks around np")
        << english << 200 << QByteArray("  np \r\n") << 0 << 2000 << QStringList{"en", "hi"};
    // The body is a valid country code, so only the status can be the reason for ignoring it.
    QTest::newRow("status 429") << russian << 429 << QByteArray("IN") << 0 << 2000 << QStringList{"ru"};
    QTest::newRow("status 204") << russian << 204 << QByteArray() << 0 << 2000 << QStringList{"ru"};
    // The code must have exactly two characters: "IND" is rejected, not cut down to "IN".
    QTest::newRow("three characters")
        << russian << 200 << QByteArray("IND") << 0 << 2000 << QStringList{"ru"};
    QTest::newRow("one character") << russian << 200 << QByteArray("I") << 0 << 2000 << QStringList{"ru"};
    // The answer comes after 700 ms but the limit is 200 ms, so the device's language stays.
    QTest::newRow("no answer within the limit")
        << russian << 200 << QByteArray("IN") << 700 << 200 << QStringList{"ru"};
}

void TestLocaleController::countryRefinement() {
    QFETCH(QLocale, device);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, limitMs);
    QFETCH(QStringList, notified);

    Rig rig(device, std::chrono::milliseconds(limitMs));
    rig.answer(status, body, std::chrono::milliseconds(delayMs));

    testing::runToEnd(rig.controller->init());
    // init() ends with the device's language in place and does not wait for the country, so only
    // the first expected entry may be there.
    QCOMPARE(rig.notified, notified.mid(0, 1));

    QVERIFY(rig.settled());
    QCOMPARE(rig.server.requests(), 1);
    QCOMPARE(rig.clientsAsked, 1);
    // Polling allows a slow change to arrive. The plain compare after it also covers the rows with
    // a single entry, where any further notification is a failure.
    if (notified.size() > 1)
        QTRY_COMPARE(rig.notified, notified);
    QCOMPARE(rig.notified, notified);
    QCOMPARE(rig.controller->language(), notified.last());
    // The country's language is never stored.
    QCOMPARE(rig.store.writes, 0);
    QVERIFY(!rig.store.values.contains(QStringLiteral("app_lang")));
}

void TestLocaleController::choiceDuringCountryRequestWins() {
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia));
    // The delay keeps the request open long enough for a choice to be made meanwhile.
    rig.answer(200, "IN", 300ms);

    testing::runToEnd(rig.controller->init());
    // Choosing only after the request has reached the server makes sure that the two really
    // overlap. The IN that arrives later would otherwise switch the language to "hi".
    QVERIFY(QTest::qWaitFor([&] { return rig.server.requests() > 0; }, 5000));
    testing::runToEnd(rig.controller->setLanguage(QStringLiteral("en")));

    QVERIFY(rig.settled());
    QCOMPARE(rig.notified, QStringList({"ru", "en"}));
    QCOMPARE(rig.controller->language(), QStringLiteral("en"));
    QCOMPARE(rig.store.values.value(QStringLiteral("app_lang")), QStringLiteral("en"));
}

void TestLocaleController::refinementBeginsWhenItsStartRuns() {
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia), 2s, true);
    rig.answer(200, "IN");

    testing::runToEnd(rig.controller->init());
    // The device's language is in place; no HTTP client (and so no TLS library) is made yet.
    QCOMPARE(rig.notified, QStringList({"ru"}));
    // init() has handed over the function that starts the refinement instead of running it. Until
    // the test calls it, no client is asked for.
    QVERIFY(rig.heldStart);
    QCOMPARE(rig.clientsAsked, 0);

    rig.heldStart();
    QVERIFY(rig.settled());
    QCOMPARE(rig.server.requests(), 1);
    QTRY_COMPARE(rig.notified, QStringList({"ru", "hi"}));
}

// The HTTP client goes (with the start that made it) while the country service has not answered:
// the refinement ends rather than waiting for good, and changes nothing.
void TestLocaleController::refinementEndsWithItsHttpClient() {
    // Both the 30 s limit and the 10 s answer lie well beyond the time the last wait polls for, so
    // neither can be what ends the work.
    Rig rig(QLocale(QLocale::Russian, QLocale::Russia), 30s);
    rig.answer(200, "IN", 10s);
    // Counting from zero makes sure that the single unfinished task seen below is this refinement.
    QCOMPARE(async::unfinishedWork(), 0);

    testing::runToEnd(rig.controller->init());
    QVERIFY(QTest::qWaitFor([&] { return rig.server.requests() > 0; }, 5000));
    QCOMPARE(async::unfinishedWork(), 1);
    // Deleting the manager also deletes the pending reply, which belongs to it, so no answer can
    // follow.
    rig.network.reset();

    QTRY_COMPARE(async::unfinishedWork(), 0);
    QCOMPARE(rig.notified, QStringList({"ru"}));
    QCOMPARE(rig.controller->language(), QStringLiteral("ru"));
}

void TestLocaleController::setLanguageStoresThenNotifies_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("another language") << "hi";
    // Choosing the language already in use is not skipped: it is written once more and notified
    // again, giving "ru" twice.
    QTest::newRow("the current language") << "ru";
}

void TestLocaleController::setLanguageStoresThenNotifies() {
    QFETCH(QString, language);
    Rig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    rig.store.values.insert(QStringLiteral("app_lang"), QStringLiteral("ru"));
    testing::runToEnd(rig.controller->init());

    testing::runToEnd(rig.controller->setLanguage(language));

    QCOMPARE(rig.controller->language(), language);
    QCOMPARE(rig.store.writes, 1);
    QCOMPARE(rig.store.values.value(QStringLiteral("app_lang")), language);
    QCOMPARE(rig.notified, QStringList({"ru", language}));
    // The store already held the new code when the notification ran, so the write comes first.
    QCOMPARE(rig.storedAtNotification.last(), language);
}

void TestLocaleController::setLanguageSwitchesAtOnceAndNotifiesOnceStored() {
    Rig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    rig.store.values.insert(QStringLiteral("app_lang"), QStringLiteral("ru"));
    testing::runToEnd(rig.controller->init());
    // Set after init(), so that the delay falls on the write of the new choice.
    rig.store.delay = 100ms;

    // The call runs up to its first suspension before it returns, so the language has already
    // changed while the write is pending. The event loop does not run before the two checks below,
    // which keeps them free of timing.
    QCoro::Task<> switching = rig.controller->setLanguage(QStringLiteral("hi"));
    QCOMPARE(rig.controller->language(), QStringLiteral("hi"));
    QCOMPARE(rig.notified, QStringList{"ru"});

    testing::runToEnd(std::move(switching));
    QCOMPARE(rig.notified, QStringList({"ru", "hi"}));
    QCOMPARE(rig.storedAtNotification.last(), QStringLiteral("hi"));
}

// Codes are matched exactly. Unlike the country service's body, they are neither trimmed nor
// changed in case, and "en-US" is not shortened to "en".
void TestLocaleController::setLanguageIgnoresUnsupportedCodes_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("fr") << "fr";
    QTest::newRow("upper case") << "RU";
    QTest::newRow("trailing blank") << "hi ";
    QTest::newRow("region") << "en-US";
    QTest::newRow("empty") << "";
}

void TestLocaleController::setLanguageIgnoresUnsupportedCodes() {
    QFETCH(QString, language);
    Rig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    rig.store.values.insert(QStringLiteral("app_lang"), QStringLiteral("ru"));
    testing::runToEnd(rig.controller->init());

    testing::runToEnd(rig.controller->setLanguage(language));

    QCOMPARE(rig.controller->language(), QStringLiteral("ru"));
    // An ignored code leaves no trace: no write, no notification, no change of language, and the
    // caller gets no exception.
    QCOMPARE(rig.store.writes, 0);
    QCOMPARE(rig.store.values.value(QStringLiteral("app_lang")), QStringLiteral("ru"));
    QCOMPARE(rig.notified, QStringList{"ru"});
}

void TestLocaleController::failingStoreReachesCaller() {
    Rig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    rig.store.values.insert(QStringLiteral("app_lang"), QStringLiteral("ru"));
    testing::runToEnd(rig.controller->init());
    // Set after init(), so that the write made by setLanguage() is the one that fails.
    rig.store.failWrites = true;

    QVERIFY_THROWS_EXCEPTION(AppError, testing::runToEnd(rig.controller->setLanguage(QStringLiteral("hi"))));

    // The store counts attempts, so the failed write is included.
    QCOMPARE(rig.store.writes, 1);
    QCOMPARE(rig.notified, QStringList{"ru"});
    // The new code is already held; the next notification or rebuild shows it.
    QCOMPARE(rig.controller->language(), QStringLiteral("hi"));
    QCOMPARE(rig.store.values.value(QStringLiteral("app_lang")), QStringLiteral("ru"));
}

void TestLocaleController::choiceSurvivesRestart() {
    Rig first(QLocale(QLocale::Russian, QLocale::Russia));
    // A choice can be made without init() having run.
    testing::runToEnd(first.controller->setLanguage(QStringLiteral("en")));

    Rig next(QLocale(QLocale::Russian, QLocale::Russia));
    // The device and the country both point to "ru", so "en" can come only from the copied store.
    next.answer(200, "RU");
    // Copying the values into a new rig stands for a restart: the stored preferences are all that
    // passes from the first controller to the second.
    next.store.values = first.store.values;
    testing::runToEnd(next.controller->init());

    QCOMPARE(next.controller->language(), QStringLiteral("en"));
    QTest::qWait(int(Settle.count()));
    QCOMPARE(next.server.requests(), 0);
    QCOMPARE(next.notified, QStringList{"en"});
}

void TestLocaleController::catalogueFollowsLanguage() {
    Rig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(rig.controller->s().language(), QStringLiteral("en"));
    // The same text is reachable through the typed s() and, by key, through strings(). Both have
    // to move to the new language together.
    QCOMPARE(rig.controller->strings()->value(QStringLiteral("login")).toString(), QStringLiteral("Sign in"));

    testing::runToEnd(rig.controller->setLanguage(QStringLiteral("ru")));

    QCOMPARE(rig.controller->s().language(), QStringLiteral("ru"));
    QCOMPARE(rig.controller->s().login(), QStringLiteral("Войти"));
    QCOMPARE(rig.controller->strings()->value(QStringLiteral("login")).toString(), QStringLiteral("Войти"));
    QCOMPARE(rig.controller->strings()->count(), 59);
}

QTEST_GUILESS_MAIN(TestLocaleController)
#include "tst_locale_controller.moc"
