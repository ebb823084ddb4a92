// Main VPN screen.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

// Forms a pair with statusUnprotected(): one word about the user's protection, where vpnOn() and
// vpnOff() name the connection itself.
QString AppStrings::statusProtected() const {
    return _t({
        {u"ru", u"Защищено"_s},
        {u"en", u"Protected"_s},
        {u"hi", u"सुरक्षित"_s},
    });
}

QString AppStrings::statusUnprotected() const {
    return _t({
        {u"ru", u"Не защищено"_s},
        {u"en", u"Not protected"_s},
        {u"hi", u"असुरक्षित"_s},
    });
}

// Describes a state; the matching commands are connectVpn() and disconnectVpn(). Mixing them up
// would make a button read as a status.
QString AppStrings::vpnOn() const {
    return _t({
        {u"ru", u"VPN подключён"_s},
        {u"en", u"VPN connected"_s},
        {u"hi", u"VPN कनेक्ट है"_s},
    });
}

QString AppStrings::vpnOff() const {
    return _t({
        {u"ru", u"VPN отключён"_s},
        {u"en", u"VPN disconnected"_s},
        {u"hi", u"VPN डिस्कनेक्ट है"_s},
    });
}

// Covers the time between the command and vpnOn(). The three dots are part of the text, so nothing
// should append more.
QString AppStrings::connecting() const {
    return _t({
        {u"ru", u"Подключение..."_s},
        {u"en", u"Connecting..."_s},
        {u"hi", u"कनेक्ट हो रहा है..."_s},
    });
}

// The help text of step 3 refers to this label, so the two must keep matching words.
QString AppStrings::connectVpn() const {
    return _t({
        {u"ru", u"Подключить VPN"_s},
        {u"en", u"Connect VPN"_s},
        {u"hi", u"VPN कनेक्ट करें"_s},
    });
}

QString AppStrings::disconnectVpn() const {
    return _t({
        {u"ru", u"Отключить VPN"_s},
        {u"en", u"Disconnect VPN"_s},
        {u"hi", u"VPN डिस्कनेक्ट करें"_s},
    });
}

// Gives no cause; a missing permission has its own text in allowVpn().
QString AppStrings::connectFailed() const {
    return _t({
        {u"ru", u"Не удалось подключиться"_s},
        {u"en", u"Could not connect"_s},
        {u"hi", u"कनेक्ट नहीं हो सका"_s},
    });
}

// An instruction for the user to act on, not an error message.
QString AppStrings::allowVpn() const {
    return _t({
        {u"ru", u"Разрешите VPN в системном окне"_s},
        {u"en", u"Allow VPN in the system dialog"_s},
        {u"hi", u"सिस्टम डायलॉग में VPN की अनुमति दें"_s},
    });
}

// Ends in "until" without a date or trailing space: the date and the gap before it are added where
// the text is shown.
QString AppStrings::activeUntil() const {
    return _t({
        {u"ru", u"Активна до"_s},
        {u"en", u"Active until"_s},
        {u"hi", u"सक्रिय तक"_s},
    });
}

// Also expects a date after it. It says both that the subscription is cancelled and that access
// goes on, in agreement with cancelSubHint().
QString AppStrings::cancelledUntil() const {
    return _t({
        {u"ru", u"Отменена · доступ до"_s},
        {u"en", u"Cancelled · access until"_s},
        {u"hi", u"रद्द · पहुँच तक"_s},
    });
}

QString AppStrings::inviteFriend() const {
    return _t({
        {u"ru", u"Пригласить друга"_s},
        {u"en", u"Invite a friend"_s},
        {u"hi", u"मित्र को आमंत्रित करें"_s},
    });
}

QString AppStrings::shareRef() const {
    return _t({
        {u"ru", u"Поделиться"_s},
        {u"en", u"Share"_s},
        {u"hi", u"शेयर करें"_s},
    });
}

// The command speaks of the subscription, while the question in cancelConfirm() speaks of its
// renewal, which is what really stops.
QString AppStrings::cancelSub() const {
    return _t({
        {u"ru", u"Отменить подписку"_s},
        {u"en", u"Cancel subscription"_s},
        {u"hi", u"सदस्यता रद्द करें"_s},
    });
}

// Phrased so that yes() means stopping the renewal and no() means keeping it; turning the question
// round would reverse the answers.
QString AppStrings::cancelConfirm() const {
    return _t({
        {u"ru", u"Отменить продление?"_s},
        {u"en", u"Stop renewal?"_s},
        {u"hi", u"नवीनीकरण रोकें?"_s},
    });
}

// Promises access to the end of the paid period, so it holds only while cancelling leaves that
// period untouched.
QString AppStrings::cancelSubHint() const {
    return _t({
        {u"ru", u"Доступ сохранится до конца оплаченного периода. Продление отключится."_s},
        {u"en", u"Access remains until the end of the paid period. Renewal will stop."_s},
        {u"hi", u"भुगतान अवधि के अंत तक पहुँच बनी रहेगी। नवीनीकरण बंद हो जाएगा।"_s},
    });
}

// Bare answers that name no action, so the question shown with them must carry the whole meaning.
QString AppStrings::yes() const {
    return _t({
        {u"ru", u"Да"_s},
        {u"en", u"Yes"_s},
        {u"hi", u"हाँ"_s},
    });
}

QString AppStrings::no() const {
    return _t({
        {u"ru", u"Нет"_s},
        {u"en", u"No"_s},
        {u"hi", u"नहीं"_s},
    });
}

QString AppStrings::logout() const {
    return _t({
        {u"ru", u"Выйти"_s},
        {u"en", u"Log out"_s},
        {u"hi", u"लॉग आउट"_s},
    });
}
