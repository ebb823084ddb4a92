// The sheets and the payment screen offscreen, in every language: what they show, what pressing
// and typing does, what reaches the backend and the desktop, the QR codes as a phone would read
// them, and a screenshot of each into build/screenshots/.

#include "backend_fixture.h"
#include "l10n/locale_controller.h"
#include "qr_decoder.h"
#include "recording_services.h"
#include "support/test_support.h"
#include "ui/api_handle.h"
#include "ui/share_center.h"
#include "ui_harness.h"
#include "ui_session_fixture.h"

#include <QFontDatabase>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

// Drives the QML sheets, the main menu and the payment screen in real windows against a local
// backend fixture, which answers requests, records them and can be told to fail or delay. A test
// sets the language, builds an API client where one is needed, loads one of the small QML pages
// below into a QmlWindow, then finds items by object name, presses or types, and compares texts,
// backend requests and recorded copies and opened links. Results that arrive through the event
// loop are awaited with the QTRY macros before the immediate comparisons that depend on them. One
// backend and one language store serve the whole run, with the backend reset before each test. The
// two plugin imports link the application's QML modules in statically, so that the pages' imports
// resolve.
Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace Qt::Literals::StringLiterals;
using ui_testing::QmlWindow;

namespace {

// A page from which the sheets open, with the share sheet's host.
const QByteArray kSheetPage = R"(
    import QtQuick
    import VpnLindra
    AppScaffold {
        id: page
        property ApiHandle api: null
        ShareSheetHost {}
        function help(email) { Sheets.showHelpSheet(page, email) }
        function tariff(days, price, total) { Sheets.showTariffSheet(page, days, price, total) }
        function referrals() { Sheets.showReferralsSheet(page, api) }
    })";

// The main screen's menu, opened by the page.
const QByteArray kMenuPage = R"(
    import QtQuick
    import VpnLindra
    Item {
        id: page
        required property VpnConnectScreenState screen
        function openMenu() { menu.open() }
        MainMenu { id: menu; screen: page.screen }
    })";

// The two counters turn the screen's paid and back signals into properties that C++ can read, so a
// test can tell one emission from none or from two. The api and email values come in as initial
// properties when the window is made.
const QByteArray kPaymentPage = R"(
    import QtQuick
    import VpnLindra
    PaymentScreen {
        property int paidCount: 0
        property int backCount: 0
        onPaid: paidCount += 1
        onBack: backCount += 1
    })";

// A missing item yields a readable placeholder instead of a null dereference: an absent
// "sheetTitle" gives "<sheetTitle not shown>", so the failing comparison names the item. An item
// that exists but has no text property gives an empty string.
QString textOf(const QmlWindow& view, const char* name) {
    QQuickItem* item = view.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : u"<%1 not shown>"_s.arg(QLatin1String(name));
}

// The QR code an item shows, read from the window's frame.
QString decodedQr(const QmlWindow& view, QQuickItem* item, QString& problem) {
    // The sheet's entrance fades it in: read the code once it stands still.
    QmlWindow::settle(400);
    // The item's rectangle is in logical scene units while the grabbed frame is in device pixels,
    // so both position and size are scaled by the frame's ratio. At ratio 1.5 a code 184 wide at x
    // = 10.5 is cut from pixel 15 (15.75 rounded down) with a width of 276.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QImage frame = view.grab();
    const qreal ratio = frame.devicePixelRatio();
    const QRect pixels(qFloor(area.x() * ratio), qFloor(area.y() * ratio), qCeil(area.width() * ratio),
                       qCeil(area.height() * ratio));
    // When decoding fails, the reason is left in problem; callers check that it is empty as well
    // as comparing the returned text.
    return decodeQr(frame.copy(pixels), problem);
}

// Gives a data-driven test one row per language. The column name must stay "language", since
// QFETCH looks columns up by that name and by the exact type QString.
void addLanguages() {
    QTest::addColumn<QString>("language");
    QTest::newRow("ru") << u"ru"_s;
    QTest::newRow("en") << u"en"_s;
    QTest::newRow("hi") << u"hi"_s;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, and pairs each one with
// the slot of the same name ending in _data. The plain private section below is not slots, so the
// helper there is not taken for a test.
class TestScreensUi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void helpSheet_data();
    void helpSheet();
    void tariffSheet_data();
    void tariffSheet();
    void referralsSheet_data();
    void referralsSheet();
    void referralsFailureAndRetry();
    void mainMenuByKeyboard_data();
    void mainMenuByKeyboard();
    void paymentScreen_data();
    void paymentScreen();
    void paymentWithKeyboardOnly();
    void paymentWithoutLinkAndFailure();

private:
    // Runs the language change to its end before returning, so a page made afterwards starts in
    // the new language. Tests that fetch a local variable called language must call this as
    // this->language, because the variable hides the method.
    void language(const QString& code) { testing::runToEnd(localeController().setLanguage(code)); }

    // Created in initTestCase, not in a constructor, so that a backend that cannot start is
    // reported as a test failure with its problem text.
    std::unique_ptr<BackendFixture> _backend;
    // The locale controller holds a pointer to this store during the run, so cleanupTestCase has
    // to detach it before this object goes away.
    MemoryKeyValueStore _languageStore;
};

void TestScreensUi::initTestCase() {
    _backend = std::make_unique<BackendFixture>();
    QVERIFY2(_backend->problem().isEmpty(), qPrintable(_backend->problem()));
    localeController().setServices(&_languageStore, nullptr);
    // Hindi rows render Devanagari; without such a font the screenshots would show empty boxes, so
    // the whole run stops here with a hint on what to install.
    QVERIFY2(!QFontDatabase::families(QFontDatabase::Devanagari).isEmpty(),
             "no font with Devanagari letters: install fonts-lohit-deva (scripts/setup)");
}

// Takes the language store back from the controller, which is reached through a global function
// and would otherwise keep a pointer into the destroyed test object.
void TestScreensUi::cleanupTestCase() {
    localeController().setServices(nullptr, nullptr);
}

// Qt Test calls this before every test and before every data row. The exact request counts below,
// such as one referral request per language, rely on starting from a clean backend each time.
void TestScreensUi::init() {
    QVERIFY(_backend->reset());
}

void TestScreensUi::helpSheet_data() {
    addLanguages();
}

// Goes through the sheet twice per language, with and without a support address, each time in a
// new window so that nothing carries over from the first pass.
void TestScreensUi::helpSheet() {
    QFETCH(QString, language);
    this->language(language);
    const AppStrings s = AppStrings::of(language);
    for (const QString& email : {u"support@vpn-lindra.example"_s, QString()}) {
        const QmlWindow view(kSheetPage);
        QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
        // A QML function with untyped parameters is exposed with QVariant arguments, so the string
        // must be wrapped as QVariant for the call to find its match.
        QMetaObject::invokeMethod(view.root(), "help", Q_ARG(QVariant, email));
        QTRY_VERIFY(view.find(u"helpSheet"_s));
        QCOMPARE(textOf(view, "sheetTitle"), s.helpTitle());
        QCOMPARE(textOf(view, "helpStep1Number"), u"1"_s);
        QCOMPARE(textOf(view, "helpStep1Title"), s.helpStep1Title());
        QCOMPARE(textOf(view, "helpStep1Body"), s.helpStep1Body());
        QCOMPARE(textOf(view, "helpStep2Title"), s.helpStep2Title());
        QCOMPARE(textOf(view, "helpStep2Body"), s.helpStep2Body());
        QCOMPARE(textOf(view, "helpStep3Number"), u"3"_s);
        QCOMPARE(textOf(view, "helpStep3Title"), s.helpStep3Title());
        QCOMPARE(textOf(view, "helpStep3Body"), s.helpStep3Body());
        QCOMPARE(textOf(view, "helpFreeHint"), s.freeHint());
        // Without an address the support line must be absent altogether, not shown with an empty
        // ending after the colon.
        if (email.isEmpty()) {
            QVERIFY(!view.find(u"helpSupportLine"_s));
        } else {
            QCOMPARE(textOf(view, "helpSupportLine"), s.support() + u": "_s + email);
            // Selectable: the keyboard reaches it and selects it all.
            QQuickItem* line = view.find(u"helpSupportLine"_s);
            line->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(view.window(), Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(line->property("selectedText").toString(), s.support() + u": "_s + email);
            QVERIFY(view.screenshot(u"help_sheet_"_s + language));
        }
        // The sheet may leave with an animation, so its disappearance is awaited and not checked
        // at once.
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QTRY_VERIFY(!view.find(u"helpSheet"_s));
    }
}

// The three numbers are QVariant columns so that a row can pass an integer, a string or nothing at
// all, just as the sheet's QML function accepts them. The expected lines are written out in full
// here, which pins down the word order and currency form of each language.
void TestScreensUi::tariffSheet_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariant>("days");
    QTest::addColumn<QVariant>("price");
    QTest::addColumn<QVariant>("total");
    QTest::addColumn<QString>("priceLine");
    QTest::addColumn<QString>("referralLine");
    QTest::addColumn<QString>("screenshot");
    // An invalid QVariant stands for an unknown total. Rows that use it expect an empty
    // referralLine, which the test reads as "the line must not exist".
    const QVariant none;
    QTest::newRow("no public information, en")
        << u"en"_s << QVariant(30) << QVariant(90) << none << u"90 RUB / 30 days"_s << QString() << QString();
    QTest::newRow("ru") << u"ru"_s << QVariant(30) << QVariant(90) << QVariant(45)
                        << u"90 ₽ / 30 дней"_s << u"С кодом друга: 45 дней за 90 ₽"_s
                        << u"tariff_sheet_ru"_s;
    QTest::newRow("en") << u"en"_s << QVariant(30) << QVariant(90) << QVariant(45) << u"90 RUB / 30 days"_s
                        << u"With a friend's code: 45 days for 90 RUB"_s << u"tariff_sheet_en"_s;
    // Hindi names the price first and the days second, "90 RUB … 60", where Russian and English
    // put the days first. Filling the placeholders in the wrong order would swap 60 and 90 here.
    QTest::newRow("hi, price before days")
        << u"hi"_s << QVariant(30) << QVariant(90) << QVariant(60) << u"90 RUB / 30 दिन"_s
        << u"मित्र के कोड से: 90 RUB में 60 दिन"_s << u"tariff_sheet_hi"_s;
    QTest::newRow("fractional price") << u"en"_s << QVariant(30) << QVariant(u"99.5"_s) << none
                                      << u"99.5 RUB / 30 days"_s << QString() << QString();
    // The price is passed as the string "90.0" and must be shown unchanged in both lines. Turning
    // it into a number on the way would drop the ".0" and print 90.
    QTest::newRow("price 90.0 as received")
        << u"en"_s << QVariant(30) << QVariant(u"90.0"_s) << QVariant(45) << u"90.0 RUB / 30 days"_s
        << u"With a friend's code: 45 days for 90.0 RUB"_s << QString();
}

void TestScreensUi::tariffSheet() {
    QFETCH(QString, language);
    QFETCH(QVariant, days);
    QFETCH(QVariant, price);
    QFETCH(QVariant, total);
    QFETCH(QString, priceLine);
    QFETCH(QString, referralLine);
    QFETCH(QString, screenshot);
    this->language(language);
    const AppStrings s = AppStrings::of(language);
    const QmlWindow view(kSheetPage);
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "tariff", Q_ARG(QVariant, days), Q_ARG(QVariant, price),
                              Q_ARG(QVariant, total));
    QTRY_VERIFY(view.find(u"tariffSheet"_s));
    QCOMPARE(textOf(view, "sheetTitle"), s.tariffTitle());
    QCOMPARE(textOf(view, "tariffPriceLine"), priceLine);
    QCOMPARE(textOf(view, "tariffOnePlan"), s.tariffOnePlan());
    // The absence check looks for the whole line item, while the text is read from its inner item,
    // whose name ends in Text. Checking only the inner one could miss an empty row left on the
    // sheet.
    if (referralLine.isEmpty())
        QVERIFY(!view.find(u"tariffReferralLine"_s));
    else
        QCOMPARE(textOf(view, "tariffReferralLineText"), referralLine);
    QCOMPARE(textOf(view, "tariffInstantText"), s.tariffInstant());
    QCOMPARE(textOf(view, "tariffPrivateText"), s.tariffPrivate());
    QCOMPARE(textOf(view, "tariffPayHint"), s.tariffPayHint());
    // Just one row per language names a screenshot, so the other English rows do not overwrite its
    // picture.
    if (!screenshot.isEmpty())
        QVERIFY(view.screenshot(screenshot));
}

void TestScreensUi::referralsSheet_data() {
    addLanguages();
}

// Follows one user through loading, copying, the QR code and the share sheet stacked on top,
// ending with a check that the whole path needed a single referral request.
void TestScreensUi::referralsSheet() {
    QFETCH(QString, language);
    this->language(language);
    const AppStrings s = AppStrings::of(language);
    RecordingServices services(true);
    // The page gets a raw pointer to this handle. It is declared before the window, so C++
    // destroys the window first and QML never sees a dangling handle; keep that order.
    ApiHandle api(_backend->signedIn(u"paid@example.com"_s));
    const QmlWindow view(kSheetPage, {{u"api"_s, QVariant::fromValue(&api)}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "referrals");
    // The progress item is awaited before the data, so a sheet that skips its loading state fails
    // here.
    QTRY_VERIFY(view.find(u"referralsProgress"_s));
    QTRY_VERIFY(view.find(u"referralsData"_s));

    const QString link = _backend->baseUrl() + u"/r/PAID2024"_s;
    QCOMPARE(textOf(view, "sheetTitle"), s.inviteFriend());
    QCOMPARE(textOf(view, "referralsYourCode"), s.yourCode());
    QCOMPARE(textOf(view, "referralsCode"), u"PAID2024"_s);
    QCOMPARE(textOf(view, "referralsInvitedCount"), s.invitedCount() + u": 0"_s);
    QCOMPARE(textOf(view, "referralsBonusDays"), s.bonusDaysEarned() + u": 0"_s);
    // The caption exists in Russian and English only: the Hindi row takes the second branch and
    // expects the English text.
    QCOMPARE(
        textOf(view, "referralsQrCaption"),
        language == u"ru"
            ? u"QR = ваша реферальная ссылка. Друг сканирует → скачивает APK → на оплате вводит ваш код."_s
            : u"QR = your referral link. Friend scans → installs APK → enters your code at payment."_s);
    QQuickItem* qr = view.find(u"referralsQr"_s);
    QVERIFY(qr);
    QCOMPARE(qr->width(), 184.0);
    QString problem;
    // Decoding the rendered pixels proves more than reading a property: the code must be drawn
    // large and sharp enough to be read, and must hold exactly the link that the copy button
    // gives.
    QCOMPARE(decodedQr(view, qr, problem), link);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(textOf(view, "referralsCopyCode"), s.copyCode());
    QCOMPARE(textOf(view, "referralsShare"), s.shareRef());
    QCOMPARE(textOf(view, "referralsCopyLink"), s.copyLink());
    QVERIFY(view.screenshot(u"referrals_sheet_"_s + language));

    view.click(view.find(u"referralsCopyCode"_s));
    QCOMPARE(services.copied, QStringList{u"PAID2024"_s});
    QTRY_COMPARE(textOf(view, "snackBarText"), s.copied());
    view.click(view.find(u"referralsCopyLink"_s));
    QCOMPARE(services.copied.last(), link);

    // Sharing opens the share sheet; its targets send the server's invitation text on, and its
    // "copy link" entry copies the link the text holds.
    const QString invitation = u"VPN Lindra — мой код приглашения PAID2024\n"_s + link;
    view.click(view.find(u"referralsShare"_s));
    QTRY_VERIFY(view.find(u"shareSheet"_s));
    // The share sheet opens over the referrals sheet, which stays open, so two titles exist at
    // once. Waiting for the second one keeps the next line from reading the lower sheet's title.
    QTRY_VERIFY(view.findAll(u"sheetTitle"_s).size() == 2);
    QCOMPARE(view.findAll(u"sheetTitle"_s).last()->property("text").toString(), s.shareRef());
    QCOMPARE(textOf(view, "shareText"), invitation);
    QCOMPARE(textOf(view, "shareEmail"), s.email());
    QVERIFY(view.screenshot(u"share_sheet_"_s + language));
    view.click(view.find(u"shareTelegram"_s));
    view.click(view.find(u"shareWhatsApp"_s));
    view.click(view.find(u"shareEmail"_s));
    view.click(view.find(u"shareCopy"_s));
    // The whole invitation becomes one query value, so the space turns into %20, the line break
    // into %0A and the slashes of the link into %2F. Left raw, such characters could cut the text
    // short or change the address.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(invitation));
    // The list is compared as a whole, so the order of the three clicks matters, and the copy
    // entry must not open anything.
    QCOMPARE(services.opened,
             (QList<QUrl>{QUrl(u"https://t.me/share/url?url="_s + encoded),
                          QUrl(u"https://wa.me/?text="_s + encoded), QUrl(u"mailto:?body="_s + encoded)}));
    QCOMPARE(services.copied.last(), link);
    // Escape closes one sheet at a time, topmost first. The second press is sent after the share
    // sheet has gone, so that it reaches the referrals sheet.
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"shareSheet"_s));
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"referralsSheet"_s));
    // Copying, sharing and returning from the share sheet all work from the data already loaded; a
    // second request would mean the sheet reloads on its own.
    QCOMPARE(_backend->requestsTo(u"/api/referral/me"_s).size(), 1u);
}

void TestScreensUi::referralsFailureAndRetry() {
    language(u"en"_s);
    ApiHandle api(_backend->signedIn(u"paid@example.com"_s));
    // The fault has to be in place before the sheet opens, since opening it sends the request. The
    // server's detail text is then expected word for word as the error message.
    QVERIFY(_backend->addFault(u"/api/referral/me"_s,
                               {{"status", 404}, {"json", {{"detail", "Referral service down"}}}}));
    const QmlWindow view(kSheetPage, {{u"api"_s, QVariant::fromValue(&api)}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "referrals");
    QTRY_VERIFY(view.find(u"referralsError"_s));
    QCOMPARE(textOf(view, "referralsErrorText"), u"Referral service down"_s);
    QCOMPARE(textOf(view, "referralsRetry"), u"Retry"_s);
    QVERIFY(!view.find(u"referralsData"_s));
    // This fault changes no answer, it only holds it back for 400 ms, which keeps the progress
    // item on screen long enough for the polling check to see it before the data arrives.
    QVERIFY(_backend->addFault(u"/api/referral/me"_s, {{"delay_ms", 400}}));
    view.click(view.find(u"referralsRetry"_s));
    QTRY_VERIFY(view.find(u"referralsProgress"_s));
    QTRY_VERIFY(view.find(u"referralsData"_s));
    QCOMPARE(textOf(view, "referralsCode"), u"PAID2024"_s);
}

// Each row gives the backend's raw answer to the profile request and the entries the keyboard
// should then reach, in menu order. Renewal can be cancelled in the first row only; an
// administrator, an already cancelled subscription and a profile that failed to load all lose that
// entry.
void TestScreensUi::mainMenuByKeyboard_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("entries");

    const QStringList all = {u"menu_lang_ru"_s,   u"menu_lang_en"_s, u"menu_lang_hi"_s,
                             u"menu_referrals"_s, u"menu_cancel"_s,  u"menu_logout"_s};
    QStringList withoutCancel = all;
    withoutCancel.removeAll(u"menu_cancel"_s);
    QTest::newRow("renewing") << QByteArray(R"({"status":200,"json":{"subscription_until":1772668800}})")
                              << all;
    QTest::newRow("administrator")
        << QByteArray(R"({"status":200,"json":{"subscription_until":1772668800,"is_admin":true}})")
        << withoutCancel;
    QTest::newRow("cancelled")
        << QByteArray(
               R"({"status":200,"json":{"subscription_until":1772668800,"cancel_at_period_end":true}})")
        << withoutCancel;
    QTest::newRow("no profile") << QByteArray(R"({"status":400,"json":{"detail":"Profile unavailable"}})")
                                << withoutCancel;
}

// The arrow keys walk the entries the menu offers, and no other: an entry left out for this profile
// can be neither reached nor chosen.
void TestScreensUi::mainMenuByKeyboard() {
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, entries);
    language(u"en"_s);
    const ApiClient api = _backend->signedIn(u"paid@example.com"_s);
    // Set before the screen state is built, so that its profile request meets this answer.
    QVERIFY(_backend->addFault(u"/api/auth/me"_s, json::parse(profile)));
    const SessionDoubles session;
    VpnConnectScreenState screen(
        u"paid@example.com"_s, api, []() -> QCoro::Task<> { co_return; }, session.services());
    // The menu's entries depend on the profile, so the menu is opened only once the request has
    // settled. The "no profile" row settles through hasError, the others through hasProfile.
    QTRY_VERIFY(screen.hasProfile() || screen.hasError());

    const QmlWindow view(kMenuPage, {{u"screen"_s, QVariant::fromValue(&screen)}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "openMenu");
    QTRY_VERIFY(view.find(u"menu_logout"_s));
    QStringList walked;
    // Eight presses are more than the longest menu has entries. With six entries, presses one to
    // six visit them in turn, and seven and eight must stay on menu_logout, where the repeated
    // name is not added again. If the focus wrapped round, menu_lang_ru would appear a second time
    // and the comparison would fail.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(view.window(), Qt::Key_Down);
        const QString name = view.window()->activeFocusItem()->objectName();
        if (walked.isEmpty() || walked.last() != name)
            walked << name;
    }
    QCOMPARE(walked, entries);
    QCOMPARE(bool(view.find(u"menu_cancel"_s)), entries.contains(u"menu_cancel"_s));
}

void TestScreensUi::paymentScreen_data() {
    addLanguages();
}

// Walks the full purchase: form, payment link with its QR code, a check before paying, a check
// after paying, and back.
void TestScreensUi::paymentScreen() {
    QFETCH(QString, language);
    this->language(language);
    const AppStrings s = AppStrings::of(language);
    RecordingServices services;
    ApiHandle api(_backend->client());
    const QmlWindow view(kPaymentPage,
                         {{u"api"_s, QVariant::fromValue(&api)}, {u"email"_s, u"unpaid@example.com"_s}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    // The bonus and price come from the backend after the screen appears, so this first comparison
    // waits for them; the ones below can then be immediate.
    QTRY_COMPARE(textOf(view, "paymentBonusHint"), s.referralBonusHint(45, 90));
    QCOMPARE(textOf(view, "paymentTitle"), s.payTitle());
    QCOMPARE(textOf(view, "paymentEmail"), u"unpaid@example.com"_s);
    QCOMPARE(textOf(view, "paymentPriceLine"), s.priceLine(90, 30));
    QCOMPARE(textOf(view, "paymentOnePlan"), s.tariffOnePlan());
    QCOMPARE(textOf(view, "paymentCodeLabel"), s.referralCodeHint());
    QCOMPARE(view.find(u"paymentCode"_s)->property("placeholderText").toString(), u"ABCD1234"_s);
    QCOMPARE(textOf(view, "paymentContinue"), s.continuePay());
    QVERIFY(!view.find(u"paymentFormError"_s));

    view.click(view.find(u"paymentCode"_s));
    // The code is typed key by key with a space at either end. The request below must carry
    // "paid2024": the spaces are trimmed, while the lower case is sent as typed.
    for (const char key : QByteArrayLiteral(" paid2024 "))
        QTest::keyClick(view.window(), key);
    QVERIFY(view.screenshot(u"payment_form_"_s + language));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY(view.find(u"paymentLink"_s));
    const Json created = _backend->requestsTo(u"/api/payments/create"_s);
    QCOMPARE(created.size(), 1u);
    // The raw body is compared as a string, so the order of the fields and the absence of extra
    // ones are checked too, not just the values.
    QCOMPARE(created[0]["body"].get<std::string>(),
             R"({"email":"unpaid@example.com","referral_code":"paid2024"})");
    QTRY_COMPARE(textOf(view, "snackBarText"), s.referralPaidDays(45));
    QVERIFY(!view.find(u"paymentForm"_s));

    QQuickItem* qr = view.find(u"paymentQr"_s);
    QVERIFY(qr);
    QCOMPARE(qr->width(), 228.0);
    // The address and the contract number differ with each payment, so they are read from the
    // screen's own state and then used to check the QR code, the opened link and the status
    // request.
    QObject* state = view.root()->property("state").value<QObject*>();
    const QString url = state->property("paymentUrl").toString();
    QVERIFY(url.startsWith(_backend->baseUrl() + u"/pay/"_s));
    QString problem;
    QCOMPARE(decodedQr(view, qr, problem), url);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(textOf(view, "paymentOpen"), s.openPayment());
    QCOMPARE(textOf(view, "paymentCheck"), s.iPaid());
    QVERIFY(view.screenshot(u"payment_link_"_s + language));

    view.click(view.find(u"paymentOpen"_s));
    QCOMPARE(services.opened, QList<QUrl>{QUrl(url)});
    view.click(view.find(u"paymentCheck"_s));
    // The first check happens while the contract is unpaid: it must reach the status address and
    // leave paidCount at 0. Once the backend marks the contract as paid, the second press raises
    // the count to 1.
    const QString statusPath = u"/api/payments/status/"_s + state->property("contractId").toString();
    QTRY_COMPARE(_backend->requestsTo(statusPath).size(), 1u);
    QCOMPARE(view.root()->property("paidCount").toInt(), 0);
    QVERIFY(_backend->pay(state->property("contractId").toString()));
    view.click(view.find(u"paymentCheck"_s));
    QTRY_COMPARE(view.root()->property("paidCount").toInt(), 1);
    // The pending code fills the form in advance, as paymentWithKeyboardOnly shows, so it must not
    // remain after a completed payment and turn up in the next one.
    QVERIFY(!_backend->preferences().values.contains(u"pending_referral_code"_s));

    view.click(view.find(u"paymentBack"_s));
    QCOMPARE(view.root()->property("backCount").toInt(), 1);
}

// Completes the same purchase without the mouse, starting from a referral code saved earlier.
void TestScreensUi::paymentWithKeyboardOnly() {
    language(u"en"_s);
    _backend->client();
    // The code has to be stored before the client and the screen are made, since the screen picks
    // it up on its own and nothing is typed in this test.
    _backend->preferences().values.insert(u"pending_referral_code"_s, u"PAID2024"_s);
    ApiHandle api(ApiClient(_backend->preferences(), _backend->secure(), {}, {_backend->baseUrl()}));
    const QmlWindow view(kPaymentPage,
                         {{u"api"_s, QVariant::fromValue(&api)}, {u"email"_s, u"unpaid@example.com"_s}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QTRY_COMPARE(view.find(u"paymentCode"_s)->property("text").toString(), u"PAID2024"_s);

    // Records where each Tab lands, so the comparison fixes the whole focus order and leaves the
    // focus on the continue button, which the Return key below then presses.
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view.window(), Qt::Key_Tab);
        order << view.window()->activeFocusItem()->objectName();
    }
    QCOMPARE(order, (QStringList{u"paymentBack"_s, u"paymentCode"_s, u"paymentContinue"_s}));
    QTest::keyClick(view.window(), Qt::Key_Return);
    // The payment's page button takes the focus when it appears.
    QTRY_VERIFY(view.find(u"paymentLink"_s));
    QCOMPARE(view.window()->activeFocusItem()->objectName(), u"paymentOpen"_s);
    QTest::keyClick(view.window(), Qt::Key_Tab);
    QCOMPARE(view.window()->activeFocusItem()->objectName(), u"paymentCheck"_s);
    QObject* state = view.root()->property("state").value<QObject*>();
    // Paid before the only check is made, so a single Return on the focused check button is enough
    // to complete the purchase.
    QVERIFY(_backend->pay(state->property("contractId").toString()));
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTRY_COMPARE(view.root()->property("paidCount").toInt(), 1);
}

// Covers two bad answers to the same request in one window: a refusal, then a success that lacks
// the link.
void TestScreensUi::paymentWithoutLinkAndFailure() {
    language(u"ru"_s);
    ApiHandle api(_backend->client());
    const QmlWindow view(kPaymentPage,
                         {{u"api"_s, QVariant::fromValue(&api)}, {u"email"_s, u"unpaid@example.com"_s}});
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));

    // A refusal keeps the form open with the server's own message in it, so the user can try
    // again; the next step does exactly that with the same button.
    QVERIFY(_backend->addFault(u"/api/payments/create"_s,
                               {{"status", 403}, {"json", {{"detail", "Аккаунт заблокирован"}}}}));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_COMPARE(textOf(view, "paymentFormError"), u"Аккаунт заблокирован"_s);
    QVERIFY(view.find(u"paymentForm"_s));

    // The answer succeeds with a contract number but no address. The screen must move on and say
    // that no link came, without drawing a QR code for an empty address, and the earlier refusal
    // must be gone.
    QVERIFY(_backend->addFault(u"/api/payments/create"_s, {{"json", {{"contract_id", "c9"}}}}));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_COMPARE(textOf(view, "paymentNoUrl"), u"Ссылка на оплату не получена"_s);
    QVERIFY(!view.find(u"paymentQr"_s));
    QVERIFY(!view.find(u"paymentFormError"_s));
}

// Supplies main with an application object and runs the tests. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestScreensUi)
#include "tst_screens_ui.moc"
