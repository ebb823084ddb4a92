// Help and tariff sheets.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

// Titles and bodies of the steps are separate texts paired only by the number in their names, so
// reordering the steps means moving both.
QString AppStrings::helpStep1Title() const {
    return _t({
        {u"ru", u"Войдите по email"_s},
        {u"en", u"Sign in with email"_s},
        {u"hi", u"ईमेल से साइन इन करें"_s},
    });
}

// States that no password is needed; it has to change if sign-in ever asks for one.
QString AppStrings::helpStep1Body() const {
    return _t({
        {u"ru", u"Укажите почту — это ваш логин. Пароль не нужен."_s},
        {u"en", u"Enter your email — that is your login. No password needed."_s},
        {u"hi", u"अपना ईमेल दर्ज करें — यही लॉगिन है। पासवर्ड नहीं चाहिए।"_s},
    });
}

QString AppStrings::helpStep2Title() const {
    return _t({
        {u"ru", u"Оплатите подписку"_s},
        {u"en", u"Pay for the subscription"_s},
        {u"hi", u"सदस्यता का भुगतान करें"_s},
    });
}

// Payment is described as conditional, the same rule that tariffPayHint() gives, so the two should
// be edited together.
QString AppStrings::helpStep2Body() const {
    return _t({
        {u"ru", u"Если почта ещё не активирована — откроется оплата. Можно ввести код друга."_s},
        {u"en", u"If the email is not activated yet, payment opens. You can enter a friend's code."_s},
        {u"hi", u"यदि ईमेल अभी सक्रिय नहीं है तो भुगतान खुलेगा। मित्र का कोड डाल सकते हैं।"_s},
    });
}

// Quotes the button by a short form of connectVpn(): "Connect" for "Connect VPN". Renaming the
// button means changing this title too.
QString AppStrings::helpStep3Title() const {
    return _t({
        {u"ru", u"Нажмите «Подключить»"_s},
        {u"en", u"Tap Connect"_s},
        {u"hi", u"कनेक्ट दबाएँ"_s},
    });
}

// Names Android outright, while allowVpn() describes the same permission step without naming a
// platform.
QString AppStrings::helpStep3Body() const {
    return _t({
        {u"ru", u"Разрешите VPN в системном окне Android — и готово."_s},
        {u"en", u"Allow VPN in the Android system dialog — and you're done."_s},
        {u"hi", u"Android सिस्टम डायलॉग में VPN अनुमति दें — हो गया।"_s},
    });
}

// The "\n" makes two lines in Russian and English, while the Hindi text is a single line, so a
// layout should not count on two. pick() falls back by whole entry, never by line.
QString AppStrings::freeHint() const {
    return _t({
        {u"ru",
         u"Если админ уже добавил ваш email — оплата не нужна.\nЕсли пишет «другое устройство» — попросите админа сбросить устройство."_s},
        {u"en",
         u"If an admin already added your email, no payment needed.\nIf you see “other device”, ask admin to reset device."_s},
        {u"hi", u"यदि व्यवस्थापक ने ईमेल जोड़ दिया है तो भुगतान नहीं चाहिए।"_s},
    });
}

QString AppStrings::support() const {
    return _t({
        {u"ru", u"Поддержка"_s},
        {u"en", u"Support"_s},
        {u"hi", u"सहायता"_s},
    });
}

// A promise about timing, in step with referralPaidDays(), which also counts from the payment.
QString AppStrings::tariffInstant() const {
    return _t({
        {u"ru", u"Доступ сразу после оплаты"_s},
        {u"en", u"Access right after payment"_s},
        {u"hi", u"भुगतान के तुरंत बाद पहुँच"_s},
    });
}

// A statement to users about what is recorded, not decoration: a change of wording changes the
// promise, in all three languages.
QString AppStrings::tariffPrivate() const {
    return _t({
        {u"ru", u"Без сбора истории посещений"_s},
        {u"en", u"No browsing history logging"_s},
        {u"hi", u"ब्राउज़िंग इतिहास नहीं रखा जाता"_s},
    });
}

// Among the longest texts of the catalogue, a full two sentences in each language, so it needs
// room to wrap.
QString AppStrings::tariffPayHint() const {
    return _t({
        {u"ru",
         u"Оплата в приложении. После входа по email откроется экран оплаты, если подписка ещё не активна."_s},
        {u"en",
         u"Pay in the app. After email sign-in, the payment screen opens if your subscription is not active yet."_s},
        {u"hi", u"ऐप में भुगतान करें। ईमेल साइन इन के बाद यदि सदस्यता सक्रिय नहीं है तो भुगतान स्क्रीन खुलेगी।"_s},
    });
}
