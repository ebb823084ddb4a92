// Desktop integration: the tray menu and the program's notifications.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

// An action label, so it is worded as a command and not as the window's present state.
QString AppStrings::showWindow() const {
    return _t({
        {u"ru", u"Открыть окно"_s},
        {u"en", u"Show window"_s},
        {u"hi", u"विंडो दिखाएँ"_s},
    });
}

QString AppStrings::copyDiagnostics() const {
    return _t({
        {u"ru", u"Скопировать диагностику"_s},
        {u"en", u"Copy diagnostics"_s},
        {u"hi", u"डायग्नोस्टिक्स कॉपी करें"_s},
    });
}

// Tells the user the copy is already done and what to do next, so it fits only after the clipboard
// has been filled.
QString AppStrings::diagnosticsCopied() const {
    return _t({
        {u"ru", u"Диагностика скопирована — отправьте её в поддержку"_s},
        {u"en", u"Diagnostics copied — send them to support"_s},
        {u"hi", u"डायग्नोस्टिक्स कॉपी हो गया — इसे सहायता को भेजें"_s},
    });
}

// Ends the program, unlike logout(), which ends the account's session; the Russian words for the
// two differ by little, so keep them apart.
QString AppStrings::quitApp() const {
    return _t({
        {u"ru", u"Выход"_s},
        {u"en", u"Quit"_s},
        {u"hi", u"बाहर निकलें"_s},
    });
}

// Promises that the VPN stays connected, so it is true only while a connection is up.
QString AppStrings::keptInTray() const {
    return _t({
        {u"ru", u"Приложение работает в трее — VPN остаётся подключённым."_s},
        {u"en", u"The app keeps running in the tray — the VPN stays connected."_s},
        {u"hi", u"ऐप ट्रे में चलता रहेगा — VPN कनेक्ट रहेगा।"_s},
    });
}

// For a connection that was up and then ended; connectFailed() covers an attempt that did not
// succeed.
QString AppStrings::vpnDropped() const {
    return _t({
        {u"ru", u"Соединение VPN прервано"_s},
        {u"en", u"VPN connection lost"_s},
        {u"hi", u"VPN कनेक्शन टूट गया"_s},
    });
}
