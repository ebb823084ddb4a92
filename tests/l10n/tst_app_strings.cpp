/*
 * Checks the application's text catalogue in Russian, English and Hindi: how a language is chosen,
 * how values are put into texts, and the exact wording of selected entries. Most tests are
 * table-driven, with a _data slot filling rows that the slot of the same name reads back. Texts
 * with arguments go through parameterised(), which turns a key into a method call, while the
 * others are read from the map that fixedTexts() returns. The two key lists tie the tests
 * together: one test compares the fixed list with the catalogue, and another walks both lists in
 * all three languages.
 */
#include "l10n/app_strings.h"

#include <QtTest>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The catalogue's keys that take values; every other key is a text without arguments.
const QStringList ParameterisedKeys = {u"priceLine"_s,        u"tariffReferralLine"_s, u"referralBonusHint"_s,
                                       u"referralPaidDays"_s, u"invitedDaysLine"_s,    u"shareFallback"_s};

// These 59 names must match the English catalogue exactly, as catalogueHoldsExactlyTheFixedKeys()
// compares the two. A new text without arguments therefore needs an entry here and a new total in
// that test.
const QStringList FixedKeys = {
    u"activeUntil"_s,
    u"allowVpn"_s,
    u"back"_s,
    u"bonusDaysEarned"_s,
    u"cancelConfirm"_s,
    u"cancelSub"_s,
    u"cancelSubHint"_s,
    u"cancelledUntil"_s,
    u"connectFailed"_s,
    u"connectVpn"_s,
    u"connecting"_s,
    u"continuePay"_s,
    u"copied"_s,
    u"copyCode"_s,
    u"copyLink"_s,
    u"deviceInUse"_s,
    u"disconnectVpn"_s,
    u"email"_s,
    u"english"_s,
    u"freeHint"_s,
    u"helpStep1Body"_s,
    u"helpStep1Title"_s,
    u"helpStep2Body"_s,
    u"helpStep2Title"_s,
    u"helpStep3Body"_s,
    u"helpStep3Title"_s,
    u"helpTitle"_s,
    u"hindi"_s,
    u"iPaid"_s,
    u"inviteFriend"_s,
    u"invitedCount"_s,
    u"login"_s,
    u"loginFailed"_s,
    u"loginSubtitle"_s,
    u"logout"_s,
    u"networkError"_s,
    u"no"_s,
    u"noPaymentUrl"_s,
    u"openPayment"_s,
    u"payTitle"_s,
    u"privacy"_s,
    u"referralCodeHint"_s,
    u"retry"_s,
    u"russian"_s,
    u"shareRef"_s,
    u"statusProtected"_s,
    u"statusUnprotected"_s,
    u"support"_s,
    u"tagline"_s,
    u"tariffInstant"_s,
    u"tariffOnePlan"_s,
    u"tariffPayHint"_s,
    u"tariffPrivate"_s,
    u"tariffTitle"_s,
    u"terms"_s,
    u"vpnOff"_s,
    u"vpnOn"_s,
    u"yes"_s,
    u"yourCode"_s,
};

// Lets table rows name a text by its key although each one is a separate method with its own
// parameters. Arguments are positional and keep one order for all languages. QVariantList::value()
// yields an invalid QVariant past the end of the list, and surplus arguments are ignored, so a
// caller may pass more than a text takes.
QString parameterised(const AppStrings& strings, const QString& key, const QVariantList& args) {
    if (key == u"priceLine")
        return strings.priceLine(args.value(0), args.value(1));
    if (key == u"tariffReferralLine")
        return strings.tariffReferralLine(args.value(0), args.value(1));
    if (key == u"referralBonusHint")
        return strings.referralBonusHint(args.value(0), args.value(1));
    if (key == u"referralPaidDays")
        return strings.referralPaidDays(args.value(0));
    // The first argument is text here and the second stays a QVariant, so the number of days keeps
    // its own type until it is formatted.
    if (key == u"invitedDaysLine")
        return strings.invitedDaysLine(args.value(0).toString(), args.value(1));
    if (key == u"shareFallback")
        return strings.shareFallback(args.value(0).toString(), args.value(1).toString(),
                                     args.value(2).toString());
    // Ends the test program at once, so a key added to ParameterisedKeys without a branch above
    // cannot pass unnoticed. qFatal() does not return, which is why no value follows.
    qFatal("unknown parameterised key");
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a _data partner
// runs once per row of that partner's table, and the partner itself is not counted as a test.
class TestAppStrings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookupFallsBackToEnglishThenFirstEntry();
    void of_data();
    void of();
    void inserted_data();
    void inserted();
    void parameterisedTexts_data();
    void parameterisedTexts();
    void fixedTexts_data();
    void fixedTexts();
    void catalogueHoldsExactlyTheFixedKeys();
    void everyKeyInEveryLanguage_data();
    void everyKeyInEveryLanguage();
};

// Exercises pick() on small hand-made lists, apart from the real catalogue. Each entry of a list
// has a different letter, so the result shows which entry was taken.
void TestAppStrings::lookupFallsBackToEnglishThenFirstEntry() {
    const auto full = [](QStringView language) {
        return AppStrings::pick(language, {{u"ru", u"р"_s}, {u"en", u"e"_s}, {u"hi", u"ह"_s}});
    };
    // With all three entries present the language's own one wins, whether it stands first, second
    // or last.
    QCOMPARE(full(u"ru"), u"р"_s);
    QCOMPARE(full(u"en"), u"e"_s);
    QCOMPARE(full(u"hi"), u"ह"_s);

    // No entry for the language: the English one, wherever it stands.
    QCOMPARE(AppStrings::pick(u"hi", {{u"ru", u"р"_s}, {u"en", u"e"_s}}), u"e"_s);
    // English stands second here, so taking simply the first entry would give the Hindi letter
    // instead.
    QCOMPARE(AppStrings::pick(u"ru", {{u"hi", u"ह"_s}, {u"en", u"e"_s}}), u"e"_s);
    // Neither the language nor English: the first entry.
    QCOMPARE(AppStrings::pick(u"hi", {{u"ru", u"р"_s}, {u"de", u"d"_s}}), u"р"_s);
    // When English itself is asked for and missing, both earlier steps fail and the first entry,
    // here the Hindi one, is the answer.
    QCOMPARE(AppStrings::pick(u"en", {{u"hi", u"ह"_s}, {u"ru", u"р"_s}}), u"ह"_s);
    // Comparison is exact.
    QCOMPARE(AppStrings::pick(u"RU", {{u"ru", u"р"_s}, {u"en", u"e"_s}}), u"e"_s);
}

// Pairs a requested code with the language that must result. The codes ru, en and hi map to
// themselves, and the other rows all end at English.
void TestAppStrings::of_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("login");

    QTest::newRow("ru") << u"ru"_s << u"ru"_s << u"Войти"_s;
    QTest::newRow("en") << u"en"_s << u"en"_s << u"Sign in"_s;
    QTest::newRow("hi") << u"hi"_s << u"hi"_s << u"साइन इन"_s;
    // Case is not folded: RU is not taken for ru, in line with the exact comparison in pick().
    QTest::newRow("upper-case RU") << u"RU"_s << u"en"_s << u"Sign in"_s;
    QTest::newRow("de") << u"de"_s << u"en"_s << u"Sign in"_s;
    // The region is not cut off, so hi-IN gives English rather than Hindi. A caller holding a full
    // locale name has to reduce it to the bare language first.
    QTest::newRow("region") << u"hi-IN"_s << u"en"_s << u"Sign in"_s;
    QTest::newRow("empty") << u""_s << u"en"_s << u"Sign in"_s;
    QTest::newRow("absent") << QString() << u"en"_s << u"Sign in"_s;
}

// language() must report the language in use, not the code that was asked for: "de" gives "en".
// The login text is compared as well, to show that the texts follow the reported language.
void TestAppStrings::of() {
    QFETCH(QString, code);
    QFETCH(QString, language);
    QFETCH(QString, login);
    const AppStrings strings = AppStrings::of(code);
    QCOMPARE(strings.language(), language);
    QCOMPARE(strings.login(), login);
}

// Fixes how a value is written into a text. The type held by the QVariant decides the form, so 90
// and 90.0 come out differently.
void TestAppStrings::inserted_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("int") << QVariant(90) << u"90"_s;
    QTest::newRow("zero") << QVariant(0) << u"0"_s;
    QTest::newRow("negative int") << QVariant(-3) << u"-3"_s;
    // Thirteen digits without separators: formatting by a locale could insert grouping marks and
    // would fail here.
    QTest::newRow("no grouping") << QVariant(qint64(1234567890123)) << u"1234567890123"_s;
    // The largest quint64 does not fit a signed 64-bit integer, where it would turn into -1, and a
    // double would round it to 18446744073709551616. The row passes only if the value is formatted
    // as unsigned.
    QTest::newRow("unsigned") << QVariant(std::numeric_limits<quint64>::max()) << u"18446744073709551615"_s;
    // A whole double keeps one decimal place, so a price that arrives as floating point reads
    // "90.0", not "90".
    QTest::newRow("whole double") << QVariant(90.0) << u"90.0"_s;
    QTest::newRow("fractional double") << QVariant(99.5) << u"99.5"_s;
    QTest::newRow("small double") << QVariant(0.25) << u"0.25"_s;
    // 99.5 is exact in binary, so float and double must give the same digits.
    QTest::newRow("float") << QVariant(99.5f) << u"99.5"_s;
    // Text is not parsed as a number, even if it looks like one, and its trailing space stays.
    QTest::newRow("text unchanged") << QVariant(u"90.0 "_s) << u"90.0 "_s;
}

void TestAppStrings::inserted() {
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(AppStrings::inserted(value), text);
}

void TestAppStrings::parameterisedTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("text");

    // Price first, then days. Russian shows the rouble sign, while English and Hindi write RUB.
    const QVariantList price90days30 = {90, 30};
    QTest::newRow("priceLine ru") << u"ru"_s << u"priceLine"_s << price90days30 << u"90 \u20BD / 30 дней"_s;
    QTest::newRow("priceLine en") << u"en"_s << u"priceLine"_s << price90days30 << u"90 RUB / 30 days"_s;
    QTest::newRow("priceLine hi") << u"hi"_s << u"priceLine"_s << price90days30 << u"90 RUB / 30 दिन"_s;
    // The decimal place seen in inserted_data() must reach the finished line: 90.0 gives "90.0
    // RUB", while the integer 30 stays "30".
    QTest::newRow("priceLine floating-point price")
        << u"en"_s << u"priceLine"_s << QVariantList{90.0, 30} << u"90.0 RUB / 30 days"_s;
    QTest::newRow("priceLine fractional price")
        << u"ru"_s << u"priceLine"_s << QVariantList{99.5, 30} << u"99.5 \u20BD / 30 дней"_s;

    // Days first, then price, the reverse of priceLine. The two numbers differ, so swapped
    // arguments show up in the text.
    const QVariantList days60price90 = {60, 90};
    QTest::newRow("tariffReferralLine ru")
        << u"ru"_s << u"tariffReferralLine"_s << days60price90 << u"С кодом друга: 60 дней за 90 \u20BD"_s;
    QTest::newRow("tariffReferralLine en") << u"en"_s << u"tariffReferralLine"_s << days60price90
                                           << u"With a friend's code: 60 days for 90 RUB"_s;
    // The arguments are still 60 and 90 in that order, but the Hindi sentence names the price
    // before the days. The wording of each language has to place them itself.
    QTest::newRow("tariffReferralLine hi: price first")
        << u"hi"_s << u"tariffReferralLine"_s << days60price90 << u"मित्र के कोड से: 90 RUB में 60 दिन"_s;

    QTest::newRow("referralBonusHint ru") << u"ru"_s << u"referralBonusHint"_s << days60price90
                                          << u"Необязательно. С кодом друга \u2014 60 дней за 90 \u20BD."_s;
    QTest::newRow("referralBonusHint en") << u"en"_s << u"referralBonusHint"_s << days60price90
                                          << u"Optional. With a friend's code \u2014 60 days for 90 RUB."_s;
    QTest::newRow("referralBonusHint hi: price first")
        << u"hi"_s << u"referralBonusHint"_s << days60price90
        << u"वैकल्पिक\u0964 मित्र के कोड से \u2014 90 RUB में 60 दिन\u0964"_s;

    QTest::newRow("referralPaidDays ru")
        << u"ru"_s << u"referralPaidDays"_s << QVariantList{37} << u"С кодом: 37 дней после оплаты"_s;
    QTest::newRow("referralPaidDays en")
        << u"en"_s << u"referralPaidDays"_s << QVariantList{37} << u"With code: 37 days after payment"_s;
    QTest::newRow("referralPaidDays hi: number last")
        << u"hi"_s << u"referralPaidDays"_s << QVariantList{37} << u"कोड के साथ: भुगतान के बाद 37 दिन"_s;

    // Zero days is still written out as "+0" and the line is not shortened. The address comes
    // first in the arguments and in the text.
    const QVariantList invited = {u"a@b.c"_s, 0};
    QTest::newRow("invitedDaysLine ru")
        << u"ru"_s << u"invitedDaysLine"_s << invited << u"\u2022 a@b.c (+0 дн.)"_s;
    QTest::newRow("invitedDaysLine en")
        << u"en"_s << u"invitedDaysLine"_s << invited << u"\u2022 a@b.c (+0 days)"_s;
    QTest::newRow("invitedDaysLine hi")
        << u"hi"_s << u"invitedDaysLine"_s << invited << u"\u2022 a@b.c (+0 दिन)"_s;

    // Code, link and rules, in that order. The link follows on its own line, and an empty line
    // separates it from the rules.
    const QVariantList share = {u"AB12"_s, u"https://x.test/r/AB12"_s, u"Rules."_s};
    QTest::newRow("shareFallback ru") << u"ru"_s << u"shareFallback"_s << share
                                      << u"VPN Lindra \u2014 код AB12\nhttps://x.test/r/AB12\n\nRules."_s;
    QTest::newRow("shareFallback en") << u"en"_s << u"shareFallback"_s << share
                                      << u"VPN Lindra \u2014 code AB12\nhttps://x.test/r/AB12\n\nRules."_s;
    QTest::newRow("shareFallback hi") << u"hi"_s << u"shareFallback"_s << share
                                      << u"VPN Lindra \u2014 कोड AB12\nhttps://x.test/r/AB12\n\nRules."_s;
    // An absent link or rules text leaves its line breaks in place: one after the code and two
    // after the empty link make the three at the end.
    const QVariantList bare = {u"AB12"_s, QString(), QString()};
    QTest::newRow("shareFallback ru, no link or rules")
        << u"ru"_s << u"shareFallback"_s << bare << u"VPN Lindra \u2014 код AB12\n\n\n"_s;
    QTest::newRow("shareFallback en, no link or rules")
        << u"en"_s << u"shareFallback"_s << bare << u"VPN Lindra \u2014 code AB12\n\n\n"_s;
    QTest::newRow("shareFallback hi, no link or rules")
        << u"hi"_s << u"shareFallback"_s << bare << u"VPN Lindra \u2014 कोड AB12\n\n\n"_s;
}

void TestAppStrings::parameterisedTexts() {
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QVariantList, args);
    QFETCH(QString, text);
    QCOMPARE(parameterised(AppStrings::of(language), key, args), text);
}

// Picks texts whose characters are easily replaced by look-alikes, and spells those characters as
// escapes to make them visible. QString equality compares code units without normalising, so
// U+095B would fail against U+091C U+093C although both look the same.
void TestAppStrings::fixedTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    // The nukta is its own sign after the letter, never a precomposed letter.
    QTest::newRow("nukta in loginSubtitle")
        << u"hi"_s << u"loginSubtitle"_s << u"\u0924\u0947\u091C\u093C VPN \u2014 ईमेल से साइन इन करें"_s;
    // The vowel sign U+0940 comes after the nukta, so the order of the combining signs is fixed
    // too.
    QTest::newRow("nukta in english") << u"hi"_s << u"english"_s << u"अंग्रे\u091C\u093C\u0940"_s;
    QTest::newRow("nukta in openPayment")
        << u"hi"_s << u"openPayment"_s << u"ब्रा\u0909\u091C\u093Cर में भुगतान खोलें"_s;
    QTest::newRow("dandas in networkError")
        << u"hi"_s << u"networkError"_s << u"सर्वर से संपर्क नहीं\u0964 इंटरनेट जाँचें\u0964"_s;
    QTest::newRow("em dash ru") << u"ru"_s << u"loginSubtitle"_s << u"Быстрый VPN \u2014 войдите по email"_s;
    QTest::newRow("em dash en") << u"en"_s << u"iPaid"_s << u"I paid \u2014 check"_s;
    QTest::newRow("middle dot ru") << u"ru"_s << u"cancelledUntil"_s << u"Отменена \u00B7 доступ до"_s;
    QTest::newRow("middle dot en") << u"en"_s << u"cancelledUntil"_s << u"Cancelled \u00B7 access until"_s;
    QTest::newRow("angle quotes") << u"ru"_s << u"helpStep3Title"_s << u"Нажмите \u00ABПодключить\u00BB"_s;
    // The dots are three separate characters, not the single U+2026 that everyKeyInEveryLanguage()
    // rejects in all texts.
    QTest::newRow("three full stops") << u"en"_s << u"connecting"_s << u"Connecting..."_s;
    // The line break is part of the text in Russian and English, while the Hindi version below has
    // none.
    QTest::newRow("freeHint ru: two lines") << u"ru"_s << u"freeHint"_s
                                            << u"Если админ уже добавил ваш email \u2014 оплата не "
                                               u"нужна.\nЕсли пишет \u00ABдругое устройство\u00BB "
                                               u"\u2014 попросите админа сбросить устройство."_s;
    QTest::newRow("freeHint en: curly quotes") << u"en"_s << u"freeHint"_s
                                               << u"If an admin already added your email, no payment "
                                                  u"needed.\nIf you see \u201Cother device\u201D, ask "
                                                  u"admin to reset device."_s;
    QTest::newRow("freeHint hi: one line")
        << u"hi"_s << u"freeHint"_s << u"यदि व्यवस्थापक ने ईमेल जो\u0921\u093C दिया है तो भुगतान नहीं चाहिए\u0964"_s;
    // The Russian catalogue gives these two languages their own names, whereas the Hindi one
    // translates "english", as the nukta row above shows.
    QTest::newRow("ru names hindi in Hindi") << u"ru"_s << u"hindi"_s << u"हिन्दी"_s;
    QTest::newRow("ru names english in English") << u"ru"_s << u"english"_s << u"English"_s;
}

void TestAppStrings::fixedTexts() {
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, text);
    // A key that the catalogue lacks reads as an empty string, which then differs from the
    // expected text.
    QCOMPARE(AppStrings::of(language).fixedTexts().value(key).toString(), text);
}

// Both lists are sorted because only their contents matter, not the order of the catalogue.
// Looking at English alone is enough here, since a key missing from another language gives an
// empty text in everyKeyInEveryLanguage().
void TestAppStrings::catalogueHoldsExactlyTheFixedKeys() {
    QStringList keys = AppStrings::of(u"en"_s).fixedTexts().keys();
    keys.sort();
    QStringList expected = FixedKeys;
    expected.sort();
    QCOMPARE(keys, expected);
    // 59 fixed and 6 parameterised keys. The parameterised ones are not in the map compared above,
    // so this total is what notices a change in their list.
    QCOMPARE(FixedKeys.size() + ParameterisedKeys.size(), 65);
}

// Builds 3 times 65, that is 195 rows, named like "login ru", so that a failure tells the key and
// the language.
void TestAppStrings::everyKeyInEveryLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    for (const QString& language : {u"ru"_s, u"en"_s, u"hi"_s}) {
        for (const QString& key : FixedKeys + ParameterisedKeys)
            QTest::addRow("%s %s", qPrintable(key), qPrintable(language)) << language << key;
    }
}

void TestAppStrings::everyKeyInEveryLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, key);
    const AppStrings strings = AppStrings::of(language);
    const AppStrings english = AppStrings::of(u"en"_s);
    QString text;
    QString englishText;
    if (ParameterisedKeys.contains(key)) {
        // Both languages get the same three placeholders, so a difference between the results can
        // come only from the wording. Texts with one or two parameters ignore the rest.
        const QVariantList args = {u"X"_s, u"Y"_s, u"Z"_s};
        text = parameterised(strings, key, args);
        englishText = parameterised(english, key, args);
    } else {
        text = strings.fixedTexts().value(key).toString();
        englishText = english.fixedTexts().value(key).toString();
    }
    // Trimming first makes a text of nothing but spaces count as empty.
    QVERIFY(!text.trimmed().isEmpty());
    QVERIFY(!text.contains(u'\u2026'));
    // Every Russian and Hindi text is its own, not the English fallback; only the Russian "Email" and
    // "English" are written as in English.
    const QStringList russianAsInEnglish = {u"email"_s, u"english"_s};
    // English is skipped because it would be compared with itself. The two exceptions hold for
    // Russian alone, so the Hindi "email" must differ from the English one.
    if (language != u"en" && !(language == u"ru" && russianAsInEnglish.contains(key)))
        QVERIFY2(text != englishText, qPrintable(text));
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAppStrings)
#include "tst_app_strings.moc"
