pragma Singleton

import QtQuick
import VpnLindra.L10n
import VpnLindra

// Opens the application's bottom sheets over the window of `context` (any item of that window).
// Each function returns the opened AppSheet; its `closed` signal tells when it has been dismissed,
// after which it destroys itself. None of the sheets gives a result. A sheet shows the texts of the
// moment it opened, and closes when `context` goes (the screen it was opened over).
QtObject {
    // The window's root item, under which the sheet opens.
    function _rootOf(context) {
        let item = context
        while (item.parent) {
            item = item.parent
        }
        return item
    }

    // The catalogue's texts in the current language, as values that a later change leaves alone.
    function _textsNow() {
        const texts = {}
        const strings = Texts.strings
        for (const key of strings.keys()) {
            texts[key] = strings[key]
        }
        return texts
    }

    // A sheet with `title` whose body is made from the component `body` with `properties`, and with
    // the texts and the language of this moment (`strings`, `language`).
    function showAppSheet(context, title, body, properties) {
        const component = Qt.createComponent("AppSheet.qml")
        if (component.status !== Component.Ready) {
            throw new Error(component.errorString())
        }
        const sheet = component.createObject(_rootOf(context), {
            title: title,
            owner: context,
            body: body,
            bodyProperties: Object.assign({ strings: _textsNow(), language: LocaleController.language },
                                          properties || {})
        })
        sheet.closed.connect(() => sheet.destroy())
        sheet.open()
        return sheet
    }

    // The three steps from sign-in to a running VPN, and the support address when there is one.
    function showHelpSheet(context, supportEmail) {
        return showAppSheet(context, Texts.strings.helpTitle, Qt.createComponent("HelpSheet.qml"),
                            { supportEmail: supportEmail || "" })
    }

    // The price and period, and what a friend's code adds (`referralTotalDays` may be undefined).
    function showTariffSheet(context, days, priceRub, referralTotalDays) {
        return showAppSheet(context, Texts.strings.tariffTitle, Qt.createComponent("TariffSheet.qml"),
                            {
                                days: days,
                                priceRub: priceRub,
                                hasReferralLine: referralTotalDays !== undefined && referralTotalDays !== null,
                                referralTotalDays: referralTotalDays === undefined || referralTotalDays === null
                                                   ? 0 : referralTotalDays
                            })
    }

    // The signed-in user's referral code, link and invitations, for the ApiHandle `api`.
    function showReferralsSheet(context, api) {
        return showAppSheet(context, Texts.strings.inviteFriend, Qt.createComponent("ReferralsSheet.qml"),
                            { api: api })
    }

    // Where to send `text`: Telegram, WhatsApp, e-mail, or the clipboard.
    function showShareSheet(context, text) {
        return showAppSheet(context, Texts.strings.shareRef, Qt.createComponent("ShareSheet.qml"),
                            { text: text })
    }
}
