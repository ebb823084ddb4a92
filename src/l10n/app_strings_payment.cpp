// Payment screen and referrals sheet.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

QString AppStrings::payTitle() const {
    return _t({
        {u"ru", u"Оплата подписки"_s},
        {u"en", u"Subscription payment"_s},
        {u"hi", u"सदस्यता भुगतान"_s},
    });
}

// Says there is a single plan; a second one would make this text untrue in every language.
QString AppStrings::tariffOnePlan() const {
    return _t({
        {u"ru", u"Один тариф — всё включено"_s},
        {u"en", u"One plan — everything included"_s},
        {u"hi", u"एक प्लान — सब शामिल"_s},
    });
}

// A question, not a command, because the code is optional, as referralBonusHint() spells out.
QString AppStrings::referralCodeHint() const {
    return _t({
        {u"ru", u"Есть код друга?"_s},
        {u"en", u"Have a friend's code?"_s},
        {u"hi", u"मित्र का कोड है?"_s},
    });
}

QString AppStrings::continuePay() const {
    return _t({
        {u"ru", u"Перейти к оплате"_s},
        {u"en", u"Continue to payment"_s},
        {u"hi", u"भुगतान पर जाएँ"_s},
    });
}

// Mentions the browser, so it fits only where the payment page opens outside the app.
QString AppStrings::openPayment() const {
    return _t({
        {u"ru", u"Открыть оплату в браузере"_s},
        {u"en", u"Open payment in browser"_s},
        {u"hi", u"ब्राउज़र में भुगतान खोलें"_s},
    });
}

// Worded as the user's own statement followed by "check": pressing it asks for the payment to be
// verified and does not itself confirm one.
QString AppStrings::iPaid() const {
    return _t({
        {u"ru", u"Я оплатил — проверить"_s},
        {u"en", u"I paid — check"_s},
        {u"hi", u"मैंने भुगतान किया — जाँचें"_s},
    });
}

// Reports that no link arrived, which is different from a payment that failed; no money has moved
// through that link.
QString AppStrings::noPaymentUrl() const {
    return _t({
        {u"ru", u"Ссылка на оплату не получена"_s},
        {u"en", u"Payment link was not received"_s},
        {u"hi", u"भुगतान लिंक नहीं मिला"_s},
    });
}

QString AppStrings::retry() const {
    return _t({
        {u"ru", u"Повторить"_s},
        {u"en", u"Retry"_s},
        {u"hi", u"फिर से कोशिश"_s},
    });
}

QString AppStrings::yourCode() const {
    return _t({
        {u"ru", u"Ваш код"_s},
        {u"en", u"Your code"_s},
        {u"hi", u"आपका कोड"_s},
    });
}

// Has a sibling in copyLink(); each names what is copied because the confirmation does not.
QString AppStrings::copyCode() const {
    return _t({
        {u"ru", u"Копировать код"_s},
        {u"en", u"Copy code"_s},
        {u"hi", u"कोड कॉपी करें"_s},
    });
}

QString AppStrings::copyLink() const {
    return _t({
        {u"ru", u"Копировать ссылку"_s},
        {u"en", u"Copy link"_s},
        {u"hi", u"लिंक कॉपी करें"_s},
    });
}

// A label without its number. Counts shown beside it do not pass through inserted() here, unlike
// the days in invitedDaysLine().
QString AppStrings::invitedCount() const {
    return _t({
        {u"ru", u"Приглашено"_s},
        {u"en", u"Invited"_s},
        {u"hi", u"आमंत्रित"_s},
    });
}

// Stands for a total, so the number is shown separately, while invitedDaysLine() gives the days
// for one invited person.
QString AppStrings::bonusDaysEarned() const {
    return _t({
        {u"ru", u"Бонусных дней получено"_s},
        {u"en", u"Bonus days earned"_s},
        {u"hi", u"बोनस दिन मिले"_s},
    });
}

// Names no object, so the same confirmation serves both a copied code and a copied link.
QString AppStrings::copied() const {
    return _t({
        {u"ru", u"Скопировано"_s},
        {u"en", u"Copied"_s},
        {u"hi", u"कॉपी हो गया"_s},
    });
}
