// The referrals sheet's state against the local backend: what it shows of the answer, copying,
// sharing, failures and the retry, and a sheet closed before its answer came.

#include "backend_fixture.h"
#include "l10n/locale_controller.h"
#include "recording_services.h"
#include "support/test_support.h"
#include "ui/api_handle.h"
#include "ui/referrals_sheet.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

// Loads a ReferralsSheetState from the local backend and checks what it shows, copies and shares,
// and what is left after a failure, a reload or an early close. A test usually scripts the reply
// with answer(), takes a client from withToken() and passes it to sheet(), which starts loading at
// once; so the script has to come first. Results arrive through the event loop, hence the waits
// for loading() to end. RecordingServices collects what was copied or shared, and init() resets
// the backend before each test.
class TestReferralsSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void theBackendsOwnAnswer();
    void answerWithoutCode();
    void emptyLinkGivesNoQrCode();
    void firstTenInvitations();
    void share_data();
    void share();
    void failureThenRetry();
    void notSignedIn();
    void reloadKeepsTheOldAnswer();
    void closedSheetDropsLateAnswer();
    void qrCaption_data();
    void qrCaption();

private:
    // A state for the client `api`, loading.
    std::unique_ptr<ReferralsSheetState> sheet(const ApiClient& api);
    // A client with a stored session token (the scripted answers need no real one).
    ApiClient withToken();
    // Scripts the next reply, held back by `delayMs`. The result has to be checked by the caller,
    // because a QVERIFY inside a helper would leave only the helper.
    bool answer(const QByteArray& json, int delayMs = 0);

    std::unique_ptr<BackendFixture> _backend;
    std::unique_ptr<ApiHandle> _api;
    MemoryKeyValueStore _language;
};

// English is set for the whole run; a test that switches the language has to switch it back, since
// later tests compare English texts.
void TestReferralsSheet::initTestCase() {
    _backend = std::make_unique<BackendFixture>();
    QVERIFY2(_backend->problem().isEmpty(), qPrintable(_backend->problem()));
    localeController().setServices(&_language, nullptr);
    testing::runToEnd(localeController().setLanguage(u"en"_s));
}

// Withdraws the pointer to _language before this object and its member are destroyed.
void TestReferralsSheet::cleanupTestCase() {
    localeController().setServices(nullptr, nullptr);
}

void TestReferralsSheet::init() {
    QVERIFY(_backend->reset());
}

// Replaces the handle of an earlier call, so a state made by that call must no longer be in use:
// it was given the old handle as a raw pointer.
std::unique_ptr<ReferralsSheetState> TestReferralsSheet::sheet(const ApiClient& api) {
    _api = std::make_unique<ApiHandle>(api);
    auto state = std::make_unique<ReferralsSheetState>();
    state->setApi(_api.get());
    state->load();
    return state;
}

ApiClient TestReferralsSheet::withToken() {
    ApiClient api = _backend->client();
    // The token has to be in the store before sheet() loads, since without one the sheet fails and
    // sends no request.
    _backend->secure().values.insert(u"vpn_lindra/auth_token"_s, u"scripted"_s);
    return api;
}

bool TestReferralsSheet::answer(const QByteArray& body, int delayMs) {
    return _backend->addFault(u"/api/referral/me"_s, {{"json", json::parse(body)}, {"delay_ms", delayMs}});
}

void TestReferralsSheet::theBackendsOwnAnswer() {
    RecordingServices services;
    auto state = sheet(_backend->signedIn(u"paid@example.com"_s));
    // load() has to set this itself, before the event loop has run.
    QVERIFY(state->loading());
    QTRY_VERIFY(!state->loading());
    QVERIFY2(!state->hasError(), qPrintable(state->error()));
    QCOMPARE(state->codeText(), u"PAID2024"_s);
    QCOMPARE(state->link(), _backend->baseUrl() + u"/r/PAID2024"_s);
    // Russian under an English interface: the rules are shown as the backend words them.
    QCOMPARE(
        state->rules(),
        u"Друг вводит ваш код при оплате и получает +15 дней. Вы получаете +15 дней за каждого оплатившего друга."_s);
    QCOMPARE(state->invitedCount(), u"0"_s);
    QCOMPARE(state->bonusDaysEarned(), u"0"_s);
    QVERIFY(state->invited().isEmpty());
    const Json sent = _backend->requestsTo(u"/api/referral/me"_s);
    QCOMPARE(sent.size(), 1u);
    QVERIFY(sent[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));

    state->copyLink();
    state->share();
    QCOMPARE(services.copied, QStringList{state->link()});
    // This is the share text of the backend's answer. The sheet's own fallback would be in English
    // here and worded differently.
    QCOMPARE(services.shared, QStringList{u"VPN Lindra — мой код приглашения PAID2024\n"_s + state->link()});
}

void TestReferralsSheet::answerWithoutCode() {
    RecordingServices services;
    QVERIFY(answer("{\"referral_link\": \"https://example.com/r/x\"}"));
    auto state = sheet(withToken());
    QSignalSpy snacks(state.get(), &ReferralsSheetState::snackRequested);
    QTRY_VERIFY(!state->loading());
    // The dash is for display only. Copying takes the missing code as an empty string, and the
    // notice appears all the same.
    QCOMPARE(state->codeText(), u"—"_s);
    QCOMPARE(state->invitedCount(), u"0"_s);
    QCOMPARE(state->bonusDaysEarned(), u"0"_s);
    state->copyCode();
    QCOMPARE(services.copied, QStringList{QString()});
    QCOMPARE(snacks.count(), 1);
    QCOMPARE(snacks[0][0].toString(), u"Copied"_s);
    QCOMPARE(snacks[0][1].toInt(), 4000);
}

void TestReferralsSheet::emptyLinkGivesNoQrCode() {
    // The count comes as a string and the days as a fraction; both must be shown as they were
    // sent, "3" and "7.5", without rounding or a fallback to zero.
    QVERIFY(answer("{\"referral_code\": \"AB12\", \"referral_link\": \"\", \"invited_count\": \"3\", "
                   "\"bonus_days_earned\": 7.5}"));
    auto state = sheet(withToken());
    QTRY_VERIFY(!state->loading());
    QCOMPARE(state->link(), QString());
    QCOMPARE(state->codeText(), u"AB12"_s);
    QCOMPARE(state->invitedCount(), u"3"_s);
    QCOMPARE(state->bonusDaysEarned(), u"7.5"_s);
}

void TestReferralsSheet::firstTenInvitations() {
    Json invited = Json::array();
    for (int i = 1; i <= 12; ++i)
        invited.push_back({{"email", json::str(u"f%1@example.com"_s.arg(i))}, {"inviter_days", 15}});
    // Indexes count from zero, so the second invitation loses its email and the third its days.
    // They are expected as "null" and "+0 days": an incomplete entry keeps its place in the list
    // instead of being skipped.
    invited[1].erase("email");
    invited[2].erase("inviter_days");
    QVERIFY(answer(json::dumpCompact(Json{{"invited", invited}, {"invited_count", 12}})));
    auto state = sheet(withToken());
    QTRY_VERIFY(!state->loading());
    const QVariantList lines = state->invited();
    QCOMPARE(lines.size(), 10);
    const AppStrings en = AppStrings::of(u"en"_s);
    // Builds the line from the entry's email and days as the English texts word it, so the entry's
    // keys and the wording are checked together.
    const auto line = [&](int i) {
        const QVariantMap entry = lines.at(i).toMap();
        return en.invitedDaysLine(entry.value(u"email"_s).toString(), entry.value(u"days"_s));
    };
    QCOMPARE(line(0), u"• f1@example.com (+15 days)"_s);
    QCOMPARE(line(1), u"• null (+15 days)"_s);
    QCOMPARE(line(2), u"• f3@example.com (+0 days)"_s);
    QCOMPARE(line(9), u"• f10@example.com (+15 days)"_s);
}

void TestReferralsSheet::share_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shared");
    // A share text of nothing but spaces and line breaks counts as missing. The fallback is then
    // put together from the code, the link, an empty line and the rules.
    QTest::newRow("blank share text: fallback")
        << QByteArray("{\"share_text\": \"  \\n \", \"referral_code\": \"AB12\", \"referral_link\": "
                      "\"https://x/r/AB12\", \"rules\": \"R\"}")
        << u"en"_s << u"VPN Lindra — code AB12\nhttps://x/r/AB12\n\nR"_s;
    // With all parts empty, the fixed pieces of the fallback remain: the space before the code,
    // one line break before the link and two before the rules.
    QTest::newRow("nothing at all, in Russian")
        << QByteArray("{}") << u"ru"_s << u"VPN Lindra — код \n\n\n"_s;
    // Spaces are removed at the ends, while the line break inside stays. The language has no
    // effect, because the answer brings its own text.
    QTest::newRow("share text trimmed")
        << QByteArray("{\"share_text\": \"  Join me\\nhttps://x  \", \"referral_code\": \"AB12\"}") << u"hi"_s
        << u"Join me\nhttps://x"_s;
}

void TestReferralsSheet::share() {
    QFETCH(QByteArray, body);
    QFETCH(QString, language);
    QFETCH(QString, shared);
    // Set before share(), which words the fallback in the current language.
    testing::runToEnd(localeController().setLanguage(language));
    RecordingServices services;
    QVERIFY(answer(body));
    auto state = sheet(withToken());
    QTRY_VERIFY(!state->loading());
    state->share();
    // Switched back ahead of the comparison, since a failing QCOMPARE returns at once and would
    // leave the other language to later tests.
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    QCOMPARE(services.shared, QStringList{shared});
}

void TestReferralsSheet::failureThenRetry() {
    QVERIFY(_backend->addFault(u"/api/referral/me"_s,
                               {{"status", 404}, {"json", {{"detail", "Referral service down"}}}}));
    auto state = sheet(withToken());
    QTRY_VERIFY(!state->loading());
    QVERIFY(state->hasError());
    QCOMPARE(state->error(), u"Referral service down"_s);
    QVERIFY(!state->hasData());

    // The delay of 300 ms keeps the second request open long enough to look at the state in
    // between.
    QVERIFY(answer("{\"referral_code\": \"AB12\"}", 300));
    state->load();
    QVERIFY(state->loading());
    // The old error has to go when the retry starts, not when its answer arrives.
    QVERIFY(!state->hasError());
    QTRY_VERIFY(!state->loading());
    QVERIFY(!state->hasError());
    QCOMPARE(state->codeText(), u"AB12"_s);
}

// This client has no stored token. The failure comes from the client's side, as the count of zero
// requests shows.
void TestReferralsSheet::notSignedIn() {
    auto state = sheet(_backend->client());
    QTRY_VERIFY(!state->loading());
    QCOMPARE(state->error(), u"Not authenticated"_s);
    QCOMPARE(_backend->requestsTo(u"/api/referral/me"_s).size(), 0u);
}

void TestReferralsSheet::reloadKeepsTheOldAnswer() {
    QVERIFY(answer("{\"referral_code\": \"OLD1\"}"));
    auto state = sheet(withToken());
    QTRY_VERIFY(!state->loading());
    // While this answer is held back for 400 ms, the old code must stay visible next to the
    // loading state; it is replaced when the new answer is in.
    QVERIFY(answer("{\"referral_code\": \"NEW2\"}", 400));
    state->load();
    QVERIFY(state->loading());
    QVERIFY(state->hasData());
    QCOMPARE(state->codeText(), u"OLD1"_s);
    QTRY_VERIFY(!state->loading());
    QCOMPARE(state->codeText(), u"NEW2"_s);
}

void TestReferralsSheet::closedSheetDropsLateAnswer() {
    RecordingServices services;
    QVERIFY(answer("{\"referral_code\": \"LATE\"}", 300));
    auto state = sheet(withToken());
    // Attached after sheet() has started loading, so the change that belongs to the start is not
    // counted.
    QSignalSpy changed(state.get(), &ReferralsSheetState::stateChanged);
    QSignalSpy snacks(state.get(), &ReferralsSheetState::snackRequested);
    // Closed while the answer is held back for 300 ms; the pause of 700 ms lets it arrive at a
    // sheet that must ignore it.
    state->dispose();
    QTest::qWait(700);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!state->hasData());
    // A copy still reaches the clipboard, but a closed sheet announces nothing.
    state->copyCode();
    // The copied text is empty because the code "LATE" was never taken over.
    QCOMPARE(services.copied, QStringList{QString()});
    QCOMPARE(snacks.count(), 0);
}

void TestReferralsSheet::qrCaption_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    // Shared by two rows: Hindi has no caption of its own and gets the English one.
    const QString english =
        u"QR = your referral link. Friend scans → installs APK → enters your code at payment."_s;
    QTest::newRow("ru")
        << u"ru"_s
        << u"QR = ваша реферальная ссылка. Друг сканирует → скачивает APK → на оплате вводит ваш код."_s;
    QTest::newRow("en") << u"en"_s << english;
    QTest::newRow("hi") << u"hi"_s << english;
}

void TestReferralsSheet::qrCaption() {
    QFETCH(QString, language);
    QFETCH(QString, caption);
    // Called on the class with the language as an argument, so neither a sheet nor the
    // controller's current language plays a part.
    QCOMPARE(ReferralsSheetState::qrCaption(language), caption);
}

// As the Q_OBJECT class lives in this .cpp, its moc code is included after it.
QTEST_MAIN(TestReferralsSheet)
#include "tst_referrals_sheet.moc"
