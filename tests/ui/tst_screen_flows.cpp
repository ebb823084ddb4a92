// The screens' flows that a user can start twice or leave behind, worked through the application's
// root in a window: Enter in the payment code field while a payment is being made, sheets and dialogs
// when their screen goes, a sheet's language, the share sheet's link, the cancel dialog and the busy
// sign-in button, a restored session whose subscription ended, and the layout at a wide window.

#include "client_flow_fixture.h"
#include "l10n/locale_controller.h"
#include "recording_services.h"
#include "support/test_support.h"
#include "ui/client_app.h"
#include "ui/share_center.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_harness.h"
#include "ui_session_fixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using ui_testing::QmlWindow;

namespace {

const QString Paid = u"paid@example.com"_s;
const QString Unpaid = u"unpaid@example.com"_s;
const QString LoginPath = u"/api/auth/login"_s;
const QString CreatePath = u"/api/payments/create"_s;
const QString CancelPath = u"/api/subscription/cancel"_s;

// The application's root over a client flow, with the share sheet's host, as the window holds them.
const QByteArray kAppPage = R"(
    import QtQuick
    import VpnLindra
    Item {
        id: page
        required property ClientAppState flow
        VpnLindraRoot { anchors.fill: parent; clientApp: page.flow }
        ShareSheetHost {}
    })";

void addLanguages() {
    QTest::addColumn<QString>("language");
    QTest::newRow("ru") << u"ru"_s;
    QTest::newRow("en") << u"en"_s;
    QTest::newRow("hi") << u"hi"_s;
}

QString textOf(const QmlWindow& view, const char* name) {
    QQuickItem* item = view.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : u"<%1 not shown>"_s.arg(QLatin1String(name));
}

// Objects named `name` in the window or under the page, shown or not (popups included).
qsizetype objectsNamed(const QmlWindow& view, const QString& name) {
    QSet<QObject*> found;
    for (QObject* object : view.window()->findChildren<QObject*>(name))
        found.insert(object);
    for (QObject* object : view.root()->findChildren<QObject*>(name))
        found.insert(object);
    return found.size();
}

} // namespace

class TestScreenFlows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void enterInTheCodeFieldMakesOnePayment();
    void sheetsAndDialogsGoWithTheirScreen_data();
    void sheetsAndDialogsGoWithTheirScreen();
    void sheetKeepsTheLanguageItOpenedIn_data();
    void sheetKeepsTheLanguageItOpenedIn();
    void shareSheetCopiesTheLink_data();
    void shareSheetCopiesTheLink();
    void cancelDialogAsksFirst_data();
    void cancelDialogAsksFirst();
    void signInButtonWhileBusy_data();
    void signInButtonWhileBusy();
    void endedSubscriptionPaysAndSignsIn();
    void paymentCardIsCentred_data();
    void paymentCardIsCentred();
    void languageChevronHasRoom_data();
    void languageChevronHasRoom();

private:
    // Signs `email` in on the sign-in screen and waits for the screen that follows.
    void signIn(const QString& email, const QString& screen);

    ClientFlowFixture _flow;
};

void TestScreenFlows::initTestCase() {
    QVERIFY2(_flow.start(), qPrintable(_flow.problem()));
}

void TestScreenFlows::init() {
    QVERIFY(_flow.reset());
}

void TestScreenFlows::cleanup() {
    _flow.end();
}

void TestScreenFlows::signIn(const QString& email, const QString& screen) {
    _flow.app->setEmailText(email);
    testing::runToEnd(_flow.app->_login());
    QTRY_COMPARE(_flow.app->screen(), screen);
}

// Enter in the code field while the payment is being made does not make a second one: the field
// follows the button's busy state.
void TestScreenFlows::enterInTheCodeFieldMakesOnePayment() {
    _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    signIn(Unpaid, u"payment"_s);
    QTRY_VERIFY(view.find(u"paymentCode"_s));
    QVERIFY(_flow.backend.addFault(
        CreatePath,
        {{"json", {{"contract_id", "c1"}, {"payment_url", "https://pay.example/c1"}}}, {"delay_ms", 1500}}));
    view.click(view.find(u"paymentCode"_s));
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTRY_VERIFY(view.find(u"paymentContinue"_s)->property("busy").toBool());
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTest::keyClick(view.window(), Qt::Key_Enter);
    QTRY_VERIFY(view.find(u"paymentLink"_s));
    QTest::qWait(200);
    QCOMPARE(_flow.backend.requestsTo(CreatePath).size(), std::size_t(1));
}

void TestScreenFlows::sheetsAndDialogsGoWithTheirScreen_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("popup");
    QTest::newRow("referrals sheet") << u"referrals"_s << u"referralsSheet"_s << u"appSheet"_s;
    QTest::newRow("cancel dialog") << u"cancel"_s << u"cancelYes"_s << u"cancelDialog"_s;
}

// A session rejected while a sheet or the cancel dialog is open over the main screen: the sign-in
// screen comes alone, and nothing is left that could call the main screen's ended state.
void TestScreenFlows::sheetsAndDialogsGoWithTheirScreen() {
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    QFETCH(QString, popup);
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(u"powerButton"_s));
    QPointer<VpnConnectScreenState> main = app.mainScreen();
    QTRY_VERIFY(main->canCancel());
    main->chooseMenu(entry);
    QTRY_VERIFY(view.find(shown));
    QCOMPARE(objectsNamed(view, popup), 1);

    testing::runToEnd(main->_handleAuthError(u"HttpException: 401 Invalid token"_s));
    QTRY_COMPARE(app.screen(), u"signIn"_s);
    QTRY_VERIFY(view.find(u"signInScreen"_s));
    QTRY_VERIFY(!main);
    QTRY_COMPARE(objectsNamed(view, popup), 0);
    QVERIFY(!view.find(shown));
    // The sign-in screen takes the keyboard again.
    QTRY_COMPARE(view.window()->activeFocusItem(), view.find(u"emailField"_s));
    QCOMPARE(_flow.backend.requestsTo(CancelPath).size(), std::size_t(0));
}

void TestScreenFlows::sheetKeepsTheLanguageItOpenedIn_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("line");
    QTest::newRow("help") << u"help"_s << u"helpStep1Title"_s;
    QTest::newRow("tariff") << u"tariff"_s << u"tariffReferralLineText"_s;
    QTest::newRow("referrals") << u"referrals"_s << u"referralsYourCode"_s;
    QTest::newRow("share") << u"share"_s << u"shareCopy"_s;
}

// A sheet opened in English stays English, title and body alike, when the language changes while it
// is open (the country's answer may come late); the screen under it follows, and the next sheet opens
// in the new language. The tariff sheet's figures are whole numbers as the backend gave them.
void TestScreenFlows::sheetKeepsTheLanguageItOpenedIn() {
    QFETCH(QString, sheet);
    QFETCH(QString, line);
    const auto texts = [&sheet](const AppStrings& s) {
        if (sheet == u"help"_s)
            return QStringList{s.helpTitle(), s.helpStep1Title()};
        if (sheet == u"tariff"_s)
            return QStringList{s.tariffTitle(), s.tariffReferralLine(45, 90), s.priceLine(90, 30)};
        if (sheet == u"referrals"_s)
            return QStringList{s.inviteFriend(), s.yourCode()};
        return QStringList{s.shareRef(), s.copyLink()};
    };
    const auto open = [this, &sheet](const QmlWindow& view) {
        if (sheet == u"help"_s || sheet == u"tariff"_s)
            view.click(view.find(sheet + u"Action"_s));
        else if (sheet == u"referrals"_s)
            _flow.app->mainScreen()->chooseMenu(u"referrals"_s);
        else
            ShareCenter::instance().share(u"Join: https://vpn.example/r/PAID2024"_s);
        QTRY_VERIFY(view.find(u"sheetTitle"_s));
    };
    const auto shown = [&line, &sheet](const QmlWindow& view) {
        QStringList now{textOf(view, "sheetTitle"), textOf(view, line.toLatin1().constData())};
        if (sheet == u"tariff"_s)
            now << textOf(view, "tariffPriceLine");
        return now;
    };
    const bool onMain = sheet == u"referrals"_s;
    if (onMain)
        QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(onMain ? u"powerButton"_s : u"helpAction"_s));
    // The public figures are in before the tariff sheet opens.
    QTRY_VERIFY(app.referralTotalDays().isValid());
    open(view);
    QTRY_VERIFY(view.find(line));
    QCOMPARE(shown(view), texts(AppStrings::of(u"en"_s)));

    ClientFlowFixture::language(u"ru"_s);
    QmlWindow::settle();
    QCOMPARE(shown(view), texts(AppStrings::of(u"en"_s)));
    QCOMPARE(textOf(view, onMain ? "inviteActionLabel" : "helpActionLabel"),
             onMain ? AppStrings::of(u"ru"_s).inviteFriend() : AppStrings::of(u"ru"_s).helpTitle());

    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"sheetTitle"_s));
    open(view);
    QTRY_VERIFY(view.find(line));
    QCOMPARE(shown(view), texts(AppStrings::of(u"ru"_s)));
}

void TestScreenFlows::shareSheetCopiesTheLink_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    QTest::newRow("the fallback text: the link on its own line")
        << AppStrings::of(u"en"_s).shareFallback(u"PAID2024"_s, u"https://vpn.example/r/PAID2024"_s,
                                                 u"Rules"_s)
        << u"https://vpn.example/r/PAID2024"_s;
    QTest::newRow("the server's text: the link inside a sentence")
        << u"Join me: http://vpn.example/r?c=PAID2024 — 15 days free"_s
        << u"http://vpn.example/r?c=PAID2024"_s;
    QTest::newRow("no link: no entry") << u"Code PAID2024"_s << QString();
}

// The share sheet's "copy link" entry puts the link alone on the clipboard, as its label says; a text
// without a link offers no such entry.
void TestScreenFlows::shareSheetCopiesTheLink() {
    QFETCH(QString, text);
    QFETCH(QString, link);
    RecordingServices services(true);
    _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    ShareCenter::instance().share(text);
    QTRY_VERIFY(view.find(u"shareSheet"_s));
    QCOMPARE(textOf(view, "shareText"), text);
    if (link.isEmpty()) {
        QVERIFY(!view.find(u"shareCopy"_s));
        return;
    }
    QCOMPARE(textOf(view, "shareCopy"), AppStrings::of(u"en"_s).copyLink());
    view.find(u"shareCopy"_s)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.window(), Qt::Key_Return);
    QCOMPARE(services.copied, QStringList{link});
}

void TestScreenFlows::cancelDialogAsksFirst_data() {
    addLanguages();
}

// The cancel dialog: its title, its explanation, "No" before "Yes"; "No" sends nothing, and while a
// cancellation runs the menu entry is disabled and choosing it again opens no second dialog.
void TestScreenFlows::cancelDialogAsksFirst() {
    QFETCH(QString, language);
    ClientFlowFixture::language(language);
    const AppStrings s = AppStrings::of(language);
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(u"powerButton"_s));
    VpnConnectScreenState* main = app.mainScreen();
    QTRY_VERIFY(main->canCancel());

    main->chooseMenu(u"cancel"_s);
    QTRY_VERIFY(view.find(u"cancelHint"_s));
    QCOMPARE(textOf(view, "cancelDialogTitle"), s.cancelConfirm());
    QCOMPARE(textOf(view, "cancelHint"), s.cancelSubHint());
    QCOMPARE(textOf(view, "cancelNo"), s.no());
    QCOMPARE(textOf(view, "cancelYes"), s.yes());
    QVERIFY(view.find(u"cancelNo"_s)->mapToScene(QPointF()).x() <
            view.find(u"cancelYes"_s)->mapToScene(QPointF()).x());
    view.click(view.find(u"cancelNo"_s));
    QTRY_COMPARE(objectsNamed(view, u"cancelDialog"_s), 0);
    QTest::qWait(100);
    QCOMPARE(_flow.backend.requestsTo(CancelPath).size(), std::size_t(0));

    QVERIFY(_flow.backend.addFault(
        CancelPath, {{"status", 409}, {"json", {{"detail", "Nothing to cancel"}}}, {"delay_ms", 1500}}));
    main->chooseMenu(u"cancel"_s);
    QTRY_VERIFY(view.find(u"cancelYes"_s));
    view.click(view.find(u"cancelYes"_s));
    QTRY_VERIFY(main->cancelling());
    QVERIFY(view.find(u"cancellingSpinner"_s));
    main->chooseMenu(u"cancel"_s);
    QmlWindow::settle(100);
    QCOMPARE(objectsNamed(view, u"cancelDialog"_s), 0);
    view.click(view.find(u"menuButton"_s));
    QTRY_VERIFY(view.find(u"menu_cancel"_s));
    QVERIFY(!view.find(u"menu_cancel"_s)->isEnabled());
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!main->cancelling());
    QCOMPARE(_flow.backend.requestsTo(CancelPath).size(), std::size_t(1));
    QCOMPARE(main->errorText(), u"Nothing to cancel"_s);
}

void TestScreenFlows::signInButtonWhileBusy_data() {
    addLanguages();
}

// While a sign-in runs the button is disabled, shows the spinner instead of its caption and tells a
// screen reader that it is busy; Enter in the field sends nothing more. Afterwards it is back.
void TestScreenFlows::signInButtonWhileBusy() {
    QFETCH(QString, language);
    ClientFlowFixture::language(language);
    const AppStrings s = AppStrings::of(language);
    _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(u"emailField"_s));
    QVERIFY(_flow.backend.addFault(LoginPath, {{"json", {{"message", "Later"}}}, {"delay_ms", 1500}}));
    _flow.app->setEmailText(u"someone@example.com"_s);
    QQuickItem* const button = view.find(u"loginButton"_s);
    view.click(button);
    QTRY_VERIFY(_flow.app->busy());
    QVERIFY(!button->isEnabled());
    QVERIFY(view.find(u"loginButtonProgress"_s));
    QVERIFY(!ui_testing::visibleTexts(button).contains(s.login()));
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(accessible->text(QAccessible::Name), s.login());
    QCOMPARE(accessible->text(QAccessible::Description), s.busyNote());
    view.click(view.find(u"emailField"_s));
    QTest::keyClick(view.window(), Qt::Key_Return);

    QTRY_VERIFY(!_flow.app->busy());
    QCOMPARE(textOf(view, "loginMessage"), u"Later"_s);
    QVERIFY(button->isEnabled());
    QVERIFY(!view.find(u"loginButtonProgress"_s));
    QVERIFY(ui_testing::visibleTexts(button).contains(s.login()));
    QCOMPARE(accessible->text(QAccessible::Description), QString());
    QCOMPARE(_flow.backend.requestsTo(LoginPath).size(), std::size_t(1));
}

// A stored session whose subscription has ended goes to the payment screen at start; paying there
// signs the user in by itself, with the stored session's e-mail (the field is empty).
void TestScreenFlows::endedSubscriptionPaysAndSignsIn() {
    const QString ended = u"ended@example.com"_s;
    QVERIFY(_flow.backend.setAccount({{"email", json::str(ended)}, {"days_left", 30}}));
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, ended));
    QVERIFY(_flow.backend.setAccount({{"email", json::str(ended)}, {"days_left", -1}}));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_COMPARE(app.screen(), u"payment"_s);
    QTRY_VERIFY(view.find(u"paymentContinue"_s));
    QCOMPARE(textOf(view, "paymentEmail"), ended);
    QCOMPARE(app.emailText(), QString());

    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY(view.find(u"paymentCheck"_s));
    const Json created = _flow.backend.requestsTo(CreatePath);
    QCOMPARE(created.size(), std::size_t(1));
    QObject* const payment = view.find(u"paymentScreen"_s)->property("state").value<QObject*>();
    const QString contract = payment->property("contractId").toString();
    QVERIFY(
        _flow.backend
            .control("POST", u"/__mock/pay"_s, json::dumpCompact(Json{{"contract_id", json::str(contract)}}))
            .status == 200);
    const std::size_t loginsBefore = _flow.backend.requestsTo(LoginPath).size();
    view.click(view.find(u"paymentCheck"_s));

    QTRY_COMPARE(app.screen(), u"main"_s);
    QCOMPARE(app.email(), ended);
    QTRY_VERIFY(view.find(u"powerButton"_s));
    QCOMPARE(textOf(view, "signedInEmail"), ended);
    const Json logins = _flow.backend.requestsTo(LoginPath);
    QCOMPARE(logins.size(), loginsBefore + 1);
    QCOMPARE(json::parse(QByteArray::fromStdString(logins.back()["body"].get<std::string>()))["email"],
             json::str(ended));
    QCOMPARE(_flow.preferences->values.value(u"auth_email"_s), ended);
}

void TestScreenFlows::paymentCardIsCentred_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("420 x 780") << QSize(420, 780);
    QTest::newRow("800 x 600") << QSize(800, 600);
    QTest::newRow("1280 x 720") << QSize(1280, 720);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

// The payment screen's column stands in the middle of the window at every width, as the sign-in
// screen's does, and never wider than a sheet.
void TestScreenFlows::paymentCardIsCentred() {
    QFETCH(QSize, size);
    _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage, size);
    signIn(Unpaid, u"payment"_s);
    QTRY_VERIFY(view.find(u"paymentForm"_s));
    QmlWindow::settle();
    for (const QString& name : {u"paymentForm"_s, u"paymentTitle"_s}) {
        QQuickItem* const item = view.find(name);
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (name == u"paymentForm"_s) {
            QVERIFY2(qAbs(area.center().x() - size.width() / 2.0) <= 1.0, qPrintable(name));
            QVERIFY(area.width() <= 640);
        }
        QVERIFY2(area.left() >= 16 && area.right() <= size.width() - 16, qPrintable(name));
    }
    if (size == QSize(1280, 720))
        QVERIFY(view.screenshot(u"payment_wide_en"_s));
}

void TestScreenFlows::languageChevronHasRoom_data() {
    addLanguages();
}

// The language chip's chevron keeps a gap from the language's name and stays inside the chip.
void TestScreenFlows::languageChevronHasRoom() {
    QFETCH(QString, language);
    ClientFlowFixture::language(language);
    _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(u"languageChip"_s));
    QQuickItem* const label = view.find(u"languageLabel"_s);
    QQuickItem* const chevron = view.find(u"languageChevron"_s);
    QQuickItem* const chip = view.find(u"languageChip"_s);
    QVERIFY(label && chevron);
    const QRectF text =
        label->mapRectToScene(QRectF(label->property("leftPadding").toReal(), 0,
                                     label->property("contentWidth").toReal(), label->height()));
    const QRectF arrow = chevron->mapRectToScene(QRectF(0, 0, chevron->width(), chevron->height()));
    const QRectF pill = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
    QVERIFY2(arrow.left() - text.right() >= 6, qPrintable(u"gap %1"_s.arg(arrow.left() - text.right())));
    QVERIFY(arrow.right() <= pill.right() - 4);
    QVERIFY(text.left() >= pill.left() + 8);
}

QTEST_MAIN(TestScreenFlows)
#include "tst_screen_flows.moc"
