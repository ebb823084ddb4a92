// Sign-in screen, legal-text dialogs and the language names.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

QString AppStrings::tagline() const {
    return _t({
        {u"ru", u"Ускоритель интернета"_s},
        {u"en", u"Internet accelerator"_s},
        {u"hi", u"इंटरनेट एक्सेलेरेटर"_s},
    });
}

// Tells the user that the email is the way in, in line with helpStep1Title() and helpStep1Body().
QString AppStrings::loginSubtitle() const {
    return _t({
        {u"ru", u"Быстрый VPN — войдите по email"_s},
        {u"en", u"Fast VPN — sign in with email"_s},
        {u"hi", u"तेज़ VPN — ईमेल से साइन इन करें"_s},
    });
}

// The Russian entry repeats the Latin word on purpose of completeness: without it pick() would
// return the same word from the "en" entry.
QString AppStrings::email() const {
    return _t({
        {u"ru", u"Email"_s},
        {u"en", u"Email"_s},
        {u"hi", u"ईमेल"_s},
    });
}

QString AppStrings::login() const {
    return _t({
        {u"ru", u"Войти"_s},
        {u"en", u"Sign in"_s},
        {u"hi", u"साइन इन"_s},
    });
}

// A general failure without a cause; an unreachable server and an occupied device have the more
// exact texts below.
QString AppStrings::loginFailed() const {
    return _t({
        {u"ru", u"Не удалось войти"_s},
        {u"en", u"Sign-in failed"_s},
        {u"hi", u"साइन इन विफल"_s},
    });
}

// Blames the connection, so it should not be shown for a sign-in that the server answered and
// refused.
QString AppStrings::networkError() const {
    return _t({
        {u"ru", u"Нет связи с сервером. Проверьте интернет и попробуйте снова."_s},
        {u"en", u"Cannot reach the server. Check your internet and try again."_s},
        {u"hi", u"सर्वर से संपर्क नहीं। इंटरनेट जाँचें।"_s},
    });
}

// Sends the user to an admin, because the way out described here is a device reset and not another
// attempt. freeHint() refers to the same situation as "other device".
QString AppStrings::deviceInUse() const {
    return _t({
        {u"ru", u"Эта почта уже занята другим устройством. Попросите админа сбросить устройство."_s},
        {u"en", u"This email is already used on another device. Ask an admin to reset the device."_s},
        {u"hi", u"यह ईमेल पहले से किसी अन्य डिवाइस पर उपयोग में है। व्यवस्थापक से डिवाइस रीसेट करवाएँ।"_s},
    });
}

QString AppStrings::tariffTitle() const {
    return _t({
        {u"ru", u"Тариф"_s},
        {u"en", u"Plan"_s},
        {u"hi", u"प्लान"_s},
    });
}

QString AppStrings::helpTitle() const {
    return _t({
        {u"ru", u"Как пользоваться"_s},
        {u"en", u"How to use"_s},
        {u"hi", u"कैसे उपयोग करें"_s},
    });
}

// The Russian word means a public offer, a legal term, and is not a literal match for "Terms";
// translate by the document's role.
QString AppStrings::terms() const {
    return _t({
        {u"ru", u"Оферта"_s},
        {u"en", u"Terms"_s},
        {u"hi", u"शर्तें"_s},
    });
}

QString AppStrings::privacy() const {
    return _t({
        {u"ru", u"Конфиденциальность"_s},
        {u"en", u"Privacy"_s},
        {u"hi", u"गोपनीयता"_s},
    });
}

QString AppStrings::back() const {
    return _t({
        {u"ru", u"Назад"_s},
        {u"en", u"Back"_s},
        {u"hi", u"वापस"_s},
    });
}

// Language names follow the current catalogue: English shows "Russian", Hindi its own word for it.
QString AppStrings::russian() const {
    return _t({
        {u"ru", u"Русский"_s},
        {u"en", u"Russian"_s},
        {u"hi", u"रूसी"_s},
    });
}

// The Russian catalogue keeps "English" in its own spelling, so with the neighbouring methods it
// lists each language by its own name.
QString AppStrings::english() const {
    return _t({
        {u"ru", u"English"_s},
        {u"en", u"English"_s},
        {u"hi", u"अंग्रेज़ी"_s},
    });
}

// Devanagari letters appear in the Russian interface too, so its font must cover them; only the
// English catalogue uses Latin letters here.
QString AppStrings::hindi() const {
    return _t({
        {u"ru", u"हिन्दी"_s},
        {u"en", u"Hindi"_s},
        {u"hi", u"हिन्दी"_s},
    });
}
