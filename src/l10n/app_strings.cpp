/*
 * Chooses which language a text appears in and turns numbers into the characters placed inside it.
 * A catalogue starts in of(), which settles the language code once; each text method then builds a
 * small table of translations and hands it through _t() to pick(), which returns one entry.
 * Methods with arguments first pass their numbers through inserted(), so the translations of one
 * text share the same digits. fixedTexts() runs the argument-free getters of its table in one go
 * and returns the results by key. A catalogue holds no state but its language code.
 */
#include "l10n/app_strings.h"

#include "common/json.h"

#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

// The constructor is private, so a new catalogue starts with one of these three codes. "EN" or
// "ru_RU" matches none of them, and language() then returns "en", not the code that was passed in.
AppStrings AppStrings::of(const QString& language) {
    if (language == u"ru" || language == u"en" || language == u"hi")
        return AppStrings(language);
    return AppStrings(u"en"_s);
}

// Two passes are needed because the "en" entry may stand anywhere in the table: a single pass
// could return English before reaching the wanted language. With only "ru" and "hi" entries and
// language "en", both passes fail and the Russian text is returned. An empty table gives a null
// QString.
QString AppStrings::pick(QStringView language, Table table) {
    for (const Entry& entry : table) {
        if (entry.language == language)
            return entry.text;
    }
    for (const Entry& entry : table) {
        if (entry.language == u"en")
            return entry.text;
    }
    return table.size() > 0 ? table.begin()->text : QString();
}

namespace {

QString floatingPointText(double number) {
    // NaN and the infinities are handled first because JSON has no number for them, so dump()
    // could not write them as such.
    if (std::isnan(number))
        return u"NaN"_s;
    if (std::isinf(number))
        return number > 0 ? u"Infinity"_s : u"-Infinity"_s;
    // The shortest form that reads back as the same number, with ".0" kept on whole numbers.
    return json::qstr(Json(number).dump());
}

} // namespace

// The stored type decides the form, not the value: 90 held as an int gives "90", held as a double
// "90.0". QString::number ignores the locale, so the digits are the same in all three languages
// and carry no group separators. An invalid QVariant reaches the default branch and gives an empty
// string.
QString AppStrings::inserted(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
        return floatingPointText(value.toDouble());
    case QMetaType::Float:
        return floatingPointText(double(value.toFloat()));
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    // Unsigned types have their own branch because a value above the signed 64-bit maximum, such
    // as 18446744073709551615, would turn negative through toLongLong().
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        return value.toString();
    }
}

QVariantHash AppStrings::fixedTexts() const {
    // Each key repeats its getter's name, in byte order. Nothing ties this list to the class
    // declaration: a getter left out still compiles, and its key is simply absent from the result.
    static const std::pair<const char*, QString (AppStrings::*)() const> getters[] = {
        {"activeUntil", &AppStrings::activeUntil},
        {"allowVpn", &AppStrings::allowVpn},
        {"back", &AppStrings::back},
        {"bonusDaysEarned", &AppStrings::bonusDaysEarned},
        {"cancelConfirm", &AppStrings::cancelConfirm},
        {"cancelSub", &AppStrings::cancelSub},
        {"cancelSubHint", &AppStrings::cancelSubHint},
        {"cancelledUntil", &AppStrings::cancelledUntil},
        {"connectFailed", &AppStrings::connectFailed},
        {"connectVpn", &AppStrings::connectVpn},
        {"connecting", &AppStrings::connecting},
        {"continuePay", &AppStrings::continuePay},
        {"copied", &AppStrings::copied},
        {"copyCode", &AppStrings::copyCode},
        {"copyLink", &AppStrings::copyLink},
        {"deviceInUse", &AppStrings::deviceInUse},
        {"disconnectVpn", &AppStrings::disconnectVpn},
        {"email", &AppStrings::email},
        {"english", &AppStrings::english},
        {"freeHint", &AppStrings::freeHint},
        {"helpStep1Body", &AppStrings::helpStep1Body},
        {"helpStep1Title", &AppStrings::helpStep1Title},
        {"helpStep2Body", &AppStrings::helpStep2Body},
        {"helpStep2Title", &AppStrings::helpStep2Title},
        {"helpStep3Body", &AppStrings::helpStep3Body},
        {"helpStep3Title", &AppStrings::helpStep3Title},
        {"helpTitle", &AppStrings::helpTitle},
        {"hindi", &AppStrings::hindi},
        {"iPaid", &AppStrings::iPaid},
        {"inviteFriend", &AppStrings::inviteFriend},
        {"invitedCount", &AppStrings::invitedCount},
        {"login", &AppStrings::login},
        {"loginFailed", &AppStrings::loginFailed},
        {"loginSubtitle", &AppStrings::loginSubtitle},
        {"logout", &AppStrings::logout},
        {"networkError", &AppStrings::networkError},
        {"no", &AppStrings::no},
        {"noPaymentUrl", &AppStrings::noPaymentUrl},
        {"openPayment", &AppStrings::openPayment},
        {"payTitle", &AppStrings::payTitle},
        {"privacy", &AppStrings::privacy},
        {"referralCodeHint", &AppStrings::referralCodeHint},
        {"retry", &AppStrings::retry},
        {"russian", &AppStrings::russian},
        {"shareRef", &AppStrings::shareRef},
        {"statusProtected", &AppStrings::statusProtected},
        {"statusUnprotected", &AppStrings::statusUnprotected},
        {"support", &AppStrings::support},
        {"tagline", &AppStrings::tagline},
        {"tariffInstant", &AppStrings::tariffInstant},
        {"tariffOnePlan", &AppStrings::tariffOnePlan},
        {"tariffPayHint", &AppStrings::tariffPayHint},
        {"tariffPrivate", &AppStrings::tariffPrivate},
        {"tariffTitle", &AppStrings::tariffTitle},
        {"terms", &AppStrings::terms},
        {"vpnOff", &AppStrings::vpnOff},
        {"vpnOn", &AppStrings::vpnOn},
        {"yes", &AppStrings::yes},
        {"yourCode", &AppStrings::yourCode},
    };
    QVariantHash texts;
    // The getters run on this object, so the texts are a snapshot in its language; after a switch
    // the hash must be built again from a new catalogue.
    for (const auto& [key, getter] : getters)
        texts.insert(QString::fromLatin1(key), (this->*getter)());
    return texts;
}

// Price comes first here but second in the two methods below. Both are QVariant, so swapped
// arguments compile unnoticed. An int price of 99 and 30 days give "99 RUB / 30 days".
QString AppStrings::priceLine(const QVariant& price, const QVariant& days) const {
    const QString p = inserted(price);
    const QString d = inserted(days);
    return _t({
        {u"ru", p + u" ₽ / "_s + d + u" дней"_s},
        {u"en", p + u" RUB / "_s + d + u" days"_s},
        {u"hi", p + u" RUB / "_s + d + u" दिन"_s},
    });
}

// Whole sentences are joined per language because the word order differs: Hindi names the price
// before the days.
QString AppStrings::tariffReferralLine(const QVariant& days, const QVariant& price) const {
    const QString d = inserted(days);
    const QString p = inserted(price);
    return _t({
        {u"ru", u"С кодом друга: "_s + d + u" дней за "_s + p + u" ₽"_s},
        {u"en", u"With a friend's code: "_s + d + u" days for "_s + p + u" RUB"_s},
        {u"hi", u"मित्र के कोड से: "_s + p + u" RUB में "_s + d + u" दिन"_s},
    });
}

QString AppStrings::referralBonusHint(const QVariant& days, const QVariant& price) const {
    const QString d = inserted(days);
    const QString p = inserted(price);
    return _t({
        {u"ru", u"Необязательно. С кодом друга — "_s + d + u" дней за "_s + p + u" ₽."_s},
        {u"en", u"Optional. With a friend's code — "_s + d + u" days for "_s + p + u" RUB."_s},
        {u"hi", u"वैकल्पिक। मित्र के कोड से — "_s + p + u" RUB में "_s + d + u" दिन।"_s},
    });
}

QString AppStrings::referralPaidDays(const QVariant& days) const {
    const QString d = inserted(days);
    return _t({
        {u"ru", u"С кодом: "_s + d + u" дней после оплаты"_s},
        {u"en", u"With code: "_s + d + u" days after payment"_s},
        {u"hi", u"कोड के साथ: भुगतान के बाद "_s + d + u" दिन"_s},
    });
}

// The address is joined in, not passed through QString::arg(), so a "%1" inside it stays as it is.
// With 7 days the English line ends in " (+7 days)".
QString AppStrings::invitedDaysLine(const QString& invitedEmail, const QVariant& days) const {
    const QString d = inserted(days);
    return _t({
        {u"ru", u"• "_s + invitedEmail + u" (+"_s + d + u" дн.)"_s},
        {u"en", u"• "_s + invitedEmail + u" (+"_s + d + u" days)"_s},
        {u"hi", u"• "_s + invitedEmail + u" (+"_s + d + u" दिन)"_s},
    });
}

// The link gets its own line and the rules follow after a blank one. The three arguments go in
// unchanged, so the rules must already be in the catalogue's language.
QString AppStrings::shareFallback(const QString& code, const QString& link, const QString& rules) const {
    return _t({
        {u"ru", u"VPN Lindra — код "_s + code + u"\n"_s + link + u"\n\n"_s + rules},
        {u"en", u"VPN Lindra — code "_s + code + u"\n"_s + link + u"\n\n"_s + rules},
        {u"hi", u"VPN Lindra — कोड "_s + code + u"\n"_s + link + u"\n\n"_s + rules},
    });
}
