// The payment page's state against the local backend: the figures of the public information, the
// payment with and without a friend's code, the pending code, the status checks and their timing,
// and what happens once the page has gone.

#include "backend_fixture.h"
#include "l10n/locale_controller.h"
#include "recording_services.h"
#include "support/test_support.h"
#include "ui/api_handle.h"
#include "ui/payment_screen.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a PaymentScreenState against a local backend and checks both what the state reports and
// which requests reached the backend. One BackendFixture serves the whole run; init() resets it
// before each test and builds a new ApiHandle, because the tests count requests from zero and set
// their own stored codes. page() gives a started state, createdPage() goes on until a payment
// exists. A test that needs a particular answer scripts it with addFault() before the call that
// will meet it, then lets the event loop run and compares signals, state, requests and stored
// preferences.
const QString kUnpaid = u"unpaid@example.com"_s;

} // namespace

// QtTest runs the private slots as tests and feeds a slot from the rows of the slot with the same
// name plus _data. Each test keeps its state in a local unique_ptr, so the state is gone before
// the next init() replaces the ApiHandle it was given as a raw pointer.
class TestPaymentScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void publicFigures_data();
    void publicFigures();
    void pendingCodeFillsTheField();
    void paymentWithFriendsCode();
    void refereeBonusWithoutTotal();
    void warningRemovesPendingCode_data();
    void warningRemovesPendingCode();
    void creationFailure_data();
    void creationFailure();
    void firstCheckAfterThePeriodAndIPaidAtOnce();
    void pollRepeatsOnItsPeriodUntilPaid();
    void canLoginTextIsNotPaid();
    void paidOnceUnderOverlappingChecks();
    void realPaymentSignsIn();
    void lateCheckAfterLeavingChangesNothing();
    void withoutContractIdNothingPolls();
    void openBrowser();
    void refusedAddressOpensNothing_data();
    void refusedAddressOpensNothing();
    void retryReturnsToTheForm();

private:
    // A state over a fresh client, started; `pollPeriod` shortens the checks.
    std::unique_ptr<PaymentScreenState> page(std::chrono::milliseconds pollPeriod = 300ms);
    // A state whose payment has been created, or null when that did not happen in time. Callers
    // must check the pointer with QVERIFY before using it.
    std::unique_ptr<PaymentScreenState> createdPage(std::chrono::milliseconds pollPeriod);

    // Declared ahead of _api so that it is destroyed after it: the handle is built from this
    // backend's client.
    std::unique_ptr<BackendFixture> _backend;
    std::unique_ptr<ApiHandle> _api;
    // Given to the locale controller by address, so it has to stay alive until cleanupTestCase()
    // takes it away again.
    MemoryKeyValueStore _language;
};

// The backend is started once for all tests. A failed check here makes QtTest skip the test
// functions, so a backend that did not come up is reported once with its own message. The language
// is fixed to English because the expected texts of the page are English.
void TestPaymentScreen::initTestCase() {
    _backend = std::make_unique<BackendFixture>();
    QVERIFY2(_backend->problem().isEmpty(), qPrintable(_backend->problem()));
    localeController().setServices(&_language, nullptr);
    testing::runToEnd(localeController().setLanguage(u"en"_s));
}

// The controller is not owned by this object, so the pointer to _language is withdrawn before that
// member is destroyed.
void TestPaymentScreen::cleanupTestCase() {
    localeController().setServices(nullptr, nullptr);
}

// A failed reset fails the test before its body runs, so leftovers of one test are not mistaken
// for results of the next.
void TestPaymentScreen::init() {
    QVERIFY(_backend->reset());
    _api = std::make_unique<ApiHandle>(_backend->client());
}

// The timings, the client and the email are all in place before start(), which begins the page's
// work. Only the poll period is replaced; the other timings keep their defaults, which is why
// tests can expect notices of 4000 and 5000 ms.
std::unique_ptr<PaymentScreenState> TestPaymentScreen::page(std::chrono::milliseconds pollPeriod) {
    auto state = std::make_unique<PaymentScreenState>();
    PaymentScreenTimings timings;
    timings.pollPeriod = pollPeriod;
    state->setTimings(timings);
    state->setApi(_api.get());
    state->setEmail(kUnpaid);
    state->start();
    return state;
}

std::unique_ptr<PaymentScreenState> TestPaymentScreen::createdPage(std::chrono::milliseconds pollPeriod) {
    auto state = page(pollPeriod);
    state->continuePay();
    // Waits for both conditions, since a created payment alone does not tell that the page has
    // finished handling the answer. After 5 seconds the caller gets null: QVERIFY leaves with a
    // bare return, which does not fit a function with a result.
    if (!QTest::qWaitFor([&] { return state->created() && !state->busy(); }, 5000))
        return nullptr;
    return state;
}

// The info column has three forms: empty for a failing request, "real" for the backend's own
// answer, anything else for JSON sent in its place. The first two rows differ in the total: with
// no information at all it stays at 30, while an answer that names just the days gives 45.
void TestPaymentScreen::publicFigures_data() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("priceLine");
    QTest::addColumn<QString>("bonusHint");
    // Empty: the public information cannot be had.
    QTest::newRow("unavailable") << QByteArray() << 30 << u"90"_s << u"90 RUB / 30 days"_s
                                 << u"Optional. With a friend's code — 30 days for 90 RUB."_s;
    QTest::newRow("days only") << QByteArray("{\"days\": 30}") << 45 << u"90"_s << u"90 RUB / 30 days"_s
                               << u"Optional. With a friend's code — 45 days for 90 RUB."_s;
    QTest::newRow("the backend's own") << QByteArray("real") << 45 << u"90"_s << u"90 RUB / 30 days"_s
                                       << u"Optional. With a friend's code — 45 days for 90 RUB."_s;
    // The fraction of the total is dropped (75.9 becomes 75) but that of the price is kept. The 60
    // days sent here do not change the total, and the 30 in the price line is the argument the
    // test itself passes.
    QTest::newRow("total given, other period ignored")
        << QByteArray("{\"days\": 60, \"referral_total_days\": 75.9, \"price_rub\": 99.5}") << 75 << u"99.5"_s
        << u"99.5 RUB / 30 days"_s << u"Optional. With a friend's code — 75 days for 99.5 RUB."_s;
    // No total is sent, so it is the 30 days plus the bonus of 5, which makes 35. The price must
    // come out as "90.0", so its text form has to survive parsing and not be shortened to "90".
    QTest::newRow("floating-point price kept")
        << QByteArray("{\"price_rub\": 90.0, \"referral_referee_bonus_days\": 5}") << 35 << u"90.0"_s
        << u"90.0 RUB / 30 days"_s << u"Optional. With a friend's code — 35 days for 90.0 RUB."_s;
}

void TestPaymentScreen::publicFigures() {
    QFETCH(QByteArray, info);
    QFETCH(int, total);
    QFETCH(QString, price);
    QFETCH(QString, priceLine);
    QFETCH(QString, bonusHint);
    // The answer is scripted before page(), because start() already asks for the information. For
    // "real" nothing is scripted.
    if (info.isEmpty())
        QVERIFY(
            _backend->addFault(u"/api/public/info"_s, {{"status", 503}, {"json", {{"detail", "down"}}}}, 4));
    else if (info != "real")
        QVERIFY(_backend->addFault(u"/api/public/info"_s, {{"json", json::parse(info)}}));
    auto state = page();
    // Attached after start() has run, so the count below relies on infoChanged coming later, once
    // the event loop delivers the answer.
    QSignalSpy changed(state.get(), &PaymentScreenState::infoChanged);
    QTRY_VERIFY_WITH_TIMEOUT(!_backend->requestsTo(u"/api/public/info"_s).empty(), 5000);
    // A failure has no signal to wait for, so the page gets a fixed half second after the first
    // request, and the comparisons then show that the defaults still stand.
    if (info.isEmpty())
        QTest::qWait(500);
    else
        QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(state->totalReferralDays(), total);
    QCOMPARE(state->priceText(), price);
    const AppStrings en = AppStrings::of(u"en"_s);
    // Passing the state's values through the English texts checks the wording a user sees,
    // including how the price text is placed in it.
    QCOMPARE(en.priceLine(state->priceText(), 30), priceLine);
    QCOMPARE(en.referralBonusHint(state->totalReferralDays(), state->priceText()), bonusHint);
}

void TestPaymentScreen::pendingCodeFillsTheField() {
    // Stored before the page starts, since the page looks for it then. The comparison retries
    // because the code need not be there as soon as start() returns.
    _backend->preferences().values.insert(u"pending_referral_code"_s, u"FRIEND42"_s);
    auto state = page();
    QTRY_COMPARE(state->code(), u"FRIEND42"_s);
}

void TestPaymentScreen::paymentWithFriendsCode() {
    auto state = page();
    QSignalSpy snacks(state.get(), &PaymentScreenState::snackRequested);
    // The spaces around the code are deliberate: the request and the stored preference below must
    // both hold the trimmed form.
    state->setCode(u"  PAID2024 "_s);
    state->continuePay();
    // Checked before the event loop runs again, so busy has to be set within continuePay() itself,
    // not when the answer arrives.
    QVERIFY(state->busy());
    QVERIFY(!state->hasError());
    QTRY_VERIFY(state->created() && !state->busy());

    const Json sent = _backend->requestsTo(u"/api/payments/create"_s);
    QCOMPARE(sent.size(), 1u);
    // Compared as raw text, so the order of the fields and the lack of spaces count as well as the
    // values.
    QCOMPARE(sent[0]["body"].get<std::string>(),
             "{\"email\":\"unpaid@example.com\",\"referral_code\":\"PAID2024\"}");
    QVERIFY(state->paymentUrl().startsWith(_backend->baseUrl() + u"/pay/"_s));
    QVERIFY(!state->contractId().isEmpty());
    QVERIFY(state->polling());
    QCOMPARE(snacks.count(), 1);
    // The 45 days come from the backend's own answer for a valid code. The notice stays for the
    // default time of 4000 ms, not the 5000 ms of a warning.
    QCOMPARE(snacks[0][0].toString(), u"With code: 45 days after payment"_s);
    QCOMPARE(snacks[0][1].toInt(), 4000);
    // A code the backend accepted is kept in the preferences while the payment is pending.
    QCOMPARE(_backend->preferences().values.value(u"pending_referral_code"_s), u"PAID2024"_s);
}

// The answer names the days and the bonus but no total, so the page has to add them up itself: 30
// + 15 = 45.
void TestPaymentScreen::refereeBonusWithoutTotal() {
    QVERIFY(_backend->addFault(u"/api/payments/create"_s, {{"json",
                                                            {{"contract_id", "c1"},
                                                             {"payment_url", "https://pay.example/c1"},
                                                             {"days", 30},
                                                             {"referee_bonus_days", 15}}}}));
    auto state = page();
    QSignalSpy snacks(state.get(), &PaymentScreenState::snackRequested);
    state->setCode(u"FRIEND"_s);
    state->continuePay();
    QTRY_VERIFY(state->created() && !state->busy());
    QCOMPARE(snacks.count(), 1);
    QCOMPARE(snacks[0][0].toString(), u"With code: 45 days after payment"_s);
}

// An empty answer column leaves the reply to the backend; an empty snack column means that no
// notice may appear. The Russian text of the first row is the backend's own warning, expected
// unchanged although the page runs in English.
void TestPaymentScreen::warningRemovesPendingCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("snack");
    QTest::newRow("unknown code, the backend's warning")
        << u"NOPE"_s << QByteArray() << u"Реферальный код не найден. Оплата пройдёт без бонусных дней."_s;
    QTest::newRow("an empty warning, no code typed")
        << QString()
        << QByteArray("{\"contract_id\": \"c2\", \"payment_url\": \"https://pay.example/c2\", "
                      "\"referral_warning\": \"\"}")
        << QString();
}

void TestPaymentScreen::warningRemovesPendingCode() {
    QFETCH(QString, code);
    QFETCH(QByteArray, answer);
    QFETCH(QString, snack);
    if (!answer.isEmpty())
        QVERIFY(_backend->addFault(u"/api/payments/create"_s, {{"json", json::parse(answer)}}));
    _backend->preferences().values.insert(u"pending_referral_code"_s, u"NOPE"_s);
    auto state = page();
    // The stored code has to arrive before the row's code is set. Otherwise the two could meet in
    // either order, and it would be unclear which one the payment was created with.
    QTRY_COMPARE(state->code(), u"NOPE"_s);
    state->setCode(code);
    QSignalSpy snacks(state.get(), &PaymentScreenState::snackRequested);
    state->continuePay();
    QTRY_VERIFY(state->created() && !state->busy());
    // Holds for both rows, so the stored code goes even when the warning is an empty string and
    // nothing is shown.
    QVERIFY(!_backend->preferences().values.contains(u"pending_referral_code"_s));
    if (snack.isEmpty()) {
        QCOMPARE(snacks.count(), 0);
    } else {
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks[0][0].toString(), snack);
        QCOMPARE(snacks[0][1].toInt(), 5000);
    }
    // The next visit finds the field empty.
    auto next = page();
    // A field that stays empty gives no signal, so the page is given time in which a stored code
    // would have turned up.
    QTest::qWait(300);
    QCOMPARE(next->code(), QString());
}

void TestPaymentScreen::creationFailure_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error");
    // The first row expects the detail of the answer word for word, the second the page's own
    // English text when the answer has no detail.
    QTest::newRow("the backend's detail")
        << QByteArray("{\"status\": 403, \"json\": {\"detail\": \"Аккаунт заблокирован\"}}")
        << u"Аккаунт заблокирован"_s;
    QTest::newRow("refused without detail")
        << QByteArray("{\"status\": 400, \"json\": {}}") << u"Payment create failed"_s;
}

void TestPaymentScreen::creationFailure() {
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    QVERIFY(_backend->addFault(u"/api/payments/create"_s, json::parse(script)));
    auto state = page();
    state->setCode(u"ABC"_s);
    state->continuePay();
    // Waits for the end of the request rather than for created(), which must stay false here.
    QTRY_VERIFY(!state->busy());
    QVERIFY(!state->created());
    QVERIFY(state->hasError());
    QCOMPARE(state->error(), error);
    QVERIFY(!state->polling());
    // The typed code must not be stored when the creation fails; nothing was stored before, so any
    // value found here would come from this attempt.
    QVERIFY(!_backend->preferences().values.contains(u"pending_referral_code"_s));
}

void TestPaymentScreen::firstCheckAfterThePeriodAndIPaidAtOnce() {
    auto state = createdPage(600ms);
    QVERIFY(state);
    QElapsedTimer clock;
    clock.start();
    const QString statusPath = u"/api/payments/status/"_s + state->contractId();
    // Two thirds of the 600 ms period: a page that checks as soon as the payment is created would
    // already have sent a request by now.
    QTest::qWait(400);
    QCOMPARE(_backend->requestsTo(statusPath).size(), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(statusPath).size(), 1u, 2000);
    // The clock starts a little after the page's own timer, because createdPage() has to notice
    // the creation first. The limit is therefore 50 ms below the period.
    QVERIFY(clock.elapsed() >= 550);
    const Json first = _backend->requestsTo(statusPath)[0];
    QCOMPARE(first["method"].get<std::string>(), "GET");
    QVERIFY(first["query"].get<std::string>().starts_with("status_token="));

    // With a long period, "I paid" asks at once.
    auto slow = createdPage(60s);
    // With a period of 60 seconds, a request within one second can only come from checkNow(). The
    // first page is still alive and polling, so the requests are counted on the path of this
    // contract.
    QVERIFY(slow);
    const QString slowPath = u"/api/payments/status/"_s + slow->contractId();
    slow->checkNow();
    QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(slowPath).size(), 1u, 1000);
}

void TestPaymentScreen::canLoginTextIsNotPaid() {
    auto state = createdPage(60s);
    QVERIFY(state);
    QSignalSpy paid(state.get(), &PaymentScreenState::paid);
    const QString statusPath = u"/api/payments/status/"_s + state->contractId();
    // The answer holds the string "true", not the boolean, and must not be taken for a payment.
    QVERIFY(_backend->addFault(statusPath, {{"json", {{"can_login", "true"}}}}));
    state->checkNow();
    QTRY_COMPARE(_backend->requestsTo(statusPath).size(), 1u);
    // The count above rises when the request arrives, which is before the page has its answer. The
    // pause lets the answer be handled, so that the checks below say something about it.
    QTest::qWait(200);
    QCOMPARE(paid.count(), 0);
    QVERIFY(!state->finishing());
    QVERIFY(state->polling());
}

// Unpaid, the status is asked once a period, again and again; once paid, the page says so once and
// asks no more.
void TestPaymentScreen::pollRepeatsOnItsPeriodUntilPaid() {
    auto state = createdPage(250ms);
    QVERIFY(state);
    QSignalSpy paid(state.get(), &PaymentScreenState::paid);
    const QString statusPath = u"/api/payments/status/"_s + state->contractId();
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(statusPath).size(), 4u, 5000);
    // Four checks: about four periods, and none skipped or doubled.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() <= 3500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(paid.count(), 0);

    QVERIFY(_backend->pay(state->contractId()));
    QTRY_COMPARE_WITH_TIMEOUT(paid.count(), 1, 2000);
    // Taken once paid has been seen. The 750 ms that follow cover three periods, so a timer still
    // running would raise the count.
    const std::size_t checks = _backend->requestsTo(statusPath).size();
    QTest::qWait(750);
    QCOMPARE(_backend->requestsTo(statusPath).size(), checks);
    QCOMPARE(paid.count(), 1);
}

void TestPaymentScreen::paidOnceUnderOverlappingChecks() {
    // Stored so that its removal after the payment can be observed at the end.
    _backend->preferences().values.insert(u"pending_referral_code"_s, u"PAID2024"_s);
    auto state = createdPage(150ms);
    QVERIFY(state);
    QSignalSpy paid(state.get(), &PaymentScreenState::paid);
    const QString statusPath = u"/api/payments/status/"_s + state->contractId();
    // Slow answers: the timer's checks and the button's overlap, and every one says paid.
    QVERIFY(_backend->addFault(statusPath, {{"json", {{"can_login", true}}}, {"delay_ms", 500}}, 10));
    // Each answer takes 500 ms while the timer fires about every 150 ms. Checks sent at 0 and 100
    // ms and the timer's next one are therefore all under way before the first answer is in.
    state->checkNow();
    QTest::qWait(100);
    state->checkNow();
    // Two requests come from the calls above, so reaching three takes at least one from the timer.
    QTRY_VERIFY_WITH_TIMEOUT(_backend->requestsTo(statusPath).size() >= 3, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(paid.count(), 1, 3000);
    // Longer than the 500 ms delay, so the answers to checks already under way arrive after the
    // first one and get their chance to report the payment again.
    QTest::qWait(800);
    QCOMPARE(paid.count(), 1);
    QVERIFY(state->finishing());
    QVERIFY(!state->polling());
    QVERIFY(!_backend->preferences().values.contains(u"pending_referral_code"_s));
}

// No status answer is scripted: the same backend says unpaid before pay() and paid after it. The
// long period leaves the asking to checkNow(), so each result belongs to a known call.
void TestPaymentScreen::realPaymentSignsIn() {
    auto state = createdPage(60s);
    QVERIFY(state);
    QSignalSpy paid(state.get(), &PaymentScreenState::paid);
    state->checkNow();
    QTest::qWait(300);
    QCOMPARE(paid.count(), 0);
    QVERIFY(_backend->pay(state->contractId()));
    state->checkNow();
    QTRY_COMPARE(paid.count(), 1);
}

void TestPaymentScreen::lateCheckAfterLeavingChangesNothing() {
    auto state = createdPage(60s);
    QVERIFY(state);
    // Stored after the creation, which may itself change the stored code. A handled payment would
    // remove it, so its survival shows that the late answer was dropped.
    _backend->preferences().values.insert(u"pending_referral_code"_s, u"KEEP"_s);
    QSignalSpy paid(state.get(), &PaymentScreenState::paid);
    QSignalSpy changed(state.get(), &PaymentScreenState::stateChanged);
    const QString statusPath = u"/api/payments/status/"_s + state->contractId();
    QVERIFY(_backend->addFault(statusPath, {{"json", {{"can_login", true}}}, {"delay_ms", 400}}));
    state->checkNow();
    // The page is left while the request is under way: it has reached the backend, but the answer
    // is held back for 400 ms. The later pause of 900 ms outlasts that delay.
    QTRY_COMPARE(_backend->requestsTo(statusPath).size(), 1u);
    state->dispose();
    QVERIFY(!state->polling());
    QTest::qWait(900);
    QCOMPARE(paid.count(), 0);
    // The spy was attached before checkNow(), so neither the check nor dispose() itself may
    // announce a change.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!state->finishing());
    QCOMPARE(_backend->preferences().values.value(u"pending_referral_code"_s), u"KEEP"_s);

    // Nothing asks any more, and the buttons do nothing.
    state->checkNow();
    state->continuePay();
    QTest::qWait(300);
    QCOMPARE(_backend->requestsTo(statusPath).size(), 1u);
    QCOMPARE(_backend->requestsTo(u"/api/payments/create"_s).size(), 1u);
}

void TestPaymentScreen::withoutContractIdNothingPolls() {
    // The answer has neither a contract id nor an address, yet the payment still counts as
    // created; createdPage() would return null otherwise.
    QVERIFY(_backend->addFault(u"/api/payments/create"_s, {{"json", {{"status_token", "t"}}}}));
    RecordingServices services;
    auto state = createdPage(100ms);
    QVERIFY(state);
    QVERIFY(!state->polling());
    QVERIFY(!state->hasPaymentUrl());
    state->checkNow();
    state->openPayment();
    // Three periods of 100 ms, enough for a running timer to show up in the count of all requests.
    QTest::qWait(300);
    QCOMPARE(_backend->requestsTo(QString()).size(), 2u); // the public information and the creation
    QVERIFY(services.opened.isEmpty());
}

void TestPaymentScreen::openBrowser() {
    RecordingServices services;
    auto state = createdPage(60s);
    QVERIFY(state);
    state->openPayment();
    // Comparing the whole list also checks that the address was opened exactly once.
    QCOMPARE(services.opened, QList<QUrl>{QUrl(state->paymentUrl())});
}

// The rows differ in why the address is refused: plain http, a scheme that is no web page, a local
// file, a network share, and user info. In the last row the host is what follows the "@", not the
// name in front of it.
void TestPaymentScreen::refusedAddressOpensNothing_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("plain http") << u"http://pay.example.com/pay/1"_s;
    QTest::newRow("script") << u"javascript:alert(1)"_s;
    QTest::newRow("local file") << u"file:///C:/Windows/System32/calc.exe"_s;
    QTest::newRow("share") << u"\\\\evil.example\\share\\pay.exe"_s;
    QTest::newRow("user info") << u"https://pay.example.com@evil.example/pay"_s;
}

// The page stays where it is and says that the payment page cannot be shown; the browser gets
// nothing.
void TestPaymentScreen::refusedAddressOpensNothing() {
    QFETCH(QString, address);
    const Json answer = {
        {"json", {{"payment_url", address.toStdString()}, {"contract_id", "c-1"}, {"status_token", "t"}}}};
    QVERIFY(_backend->addFault(u"/api/payments/create"_s, answer));
    RecordingServices services;
    auto state = createdPage(60s);
    QVERIFY(state);
    // The address is kept as it came and raises no error at creation; it is judged when it is
    // about to be opened.
    QCOMPARE(state->paymentUrl(), address);
    QVERIFY(!state->hasError());
    // Attached after the creation, so the single change expected below is the one that announces
    // the error from openPayment().
    QSignalSpy changed(state.get(), &PaymentScreenState::stateChanged);

    state->openPayment();
    QVERIFY(services.opened.isEmpty());
    QVERIFY(state->created());
    QVERIFY(state->hasError());
    QCOMPARE(state->error(), u"Payment link was not received"_s);
    QCOMPARE(changed.size(), 1);
}

void TestPaymentScreen::retryReturnsToTheForm() {
    auto state = createdPage(60s);
    QVERIFY(state);
    // Set while the payment exists, so the check at the end shows that retry() drops the payment
    // but leaves the typed code alone.
    state->setCode(u"KEPT"_s);
    state->retry();
    QVERIFY(!state->created());
    QVERIFY(!state->hasError());
    QCOMPARE(state->code(), u"KEPT"_s);
}

// The Q_OBJECT class is defined in this .cpp, so the code moc generates for it has to be included
// at the end, after the class.
QTEST_MAIN(TestPaymentScreen)
#include "tst_payment_screen.moc"
