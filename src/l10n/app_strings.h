#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantHash>

#include <initializer_list>
#include <utility>

// The catalogue of every text the screens show, in Russian, English and Hindi. A value for one
// language, cheap to create: screens take one for the current language (LocaleController::s) and
// read each text by its key. Texts are built afresh on every call, so a language switch needs no
// reset.
class AppStrings {
public:
    // One entry of a text's table: the language code and the text in that language.
    struct Entry {
        QStringView language;
        QString text;
    };
    using Table = std::initializer_list<Entry>;

    // The catalogue for "ru", "en" or "hi" (exact comparison); English for any other code, an
    // empty or null one included.
    static AppStrings of(const QString& language);

    const QString& language() const { return _language; }

    // The lookup rule of every text: the entry for `language`, else the "en" entry, else the
    // table's first entry.
    static QString pick(QStringView language, Table table);

    // A value as it is inserted into a text: a text unchanged, an integer as its decimal digits, a
    // floating-point number with its decimal point and at least one digit after it (90.0, 99.5).
    static QString inserted(const QVariant& value);

    // Every text without arguments, by key, in this catalogue's language.
    QVariantHash fixedTexts() const;

    // Sign-in screen, legal-text dialogs and the language names.
    QString tagline() const;
    QString loginSubtitle() const;
    QString email() const;
    QString login() const;
    QString loginFailed() const;
    QString networkError() const;
    QString deviceInUse() const;
    QString tariffTitle() const;
    QString helpTitle() const;
    QString terms() const;
    QString privacy() const;
    QString back() const;
    QString russian() const;
    QString english() const;
    QString hindi() const;

    // Main VPN screen.
    QString statusProtected() const;
    QString statusUnprotected() const;
    QString vpnOn() const;
    QString vpnOff() const;
    QString connecting() const;
    QString connectVpn() const;
    QString disconnectVpn() const;
    QString connectFailed() const;
    QString allowVpn() const;
    QString activeUntil() const;
    QString cancelledUntil() const;
    QString inviteFriend() const;
    QString shareRef() const;
    QString cancelSub() const;
    QString cancelConfirm() const;
    QString cancelSubHint() const;
    QString yes() const;
    QString no() const;
    QString logout() const;

    // Payment screen and referrals sheet.
    QString payTitle() const;
    QString tariffOnePlan() const;
    QString referralCodeHint() const;
    QString continuePay() const;
    QString openPayment() const;
    QString iPaid() const;
    QString noPaymentUrl() const;
    QString retry() const;
    QString yourCode() const;
    QString copyCode() const;
    QString copyLink() const;
    QString invitedCount() const;
    QString bonusDaysEarned() const;
    QString copied() const;

    // Help and tariff sheets.
    QString helpStep1Title() const;
    QString helpStep1Body() const;
    QString helpStep2Title() const;
    QString helpStep2Body() const;
    QString helpStep3Title() const;
    QString helpStep3Body() const;
    QString freeHint() const;
    QString support() const;
    QString tariffInstant() const;
    QString tariffPrivate() const;
    QString tariffPayHint() const;

    // The live figures of a connected session (main screen and tray): labels and units of data.
    // Shown through the figures' view, so not among the screens' fixedTexts().
    QString timeConnected() const;
    QString bytesReceived() const;
    QString bytesSent() const;
    QString unitBytes() const;
    QString unitKilobytes() const;
    QString unitMegabytes() const;
    QString unitGigabytes() const;

    // Desktop integration: the tray menu and the notifications. Read by the tray only, so they are
    // not among the screens' fixedTexts().
    QString showWindow() const;
    QString copyDiagnostics() const;
    QString diagnosticsCopied() const;
    QString quitApp() const;
    QString keptInTray() const;
    QString vpnDropped() const;

    // Screen readers: the language selector's name ("Language: " and the current language), the
    // main screen's menu button and the note on a busy control. Not among the screens' fixedTexts()
    // either.
    QString languageLabel() const;
    QString menu() const;
    QString busyNote() const;

    // Texts with inserted values; numbers keep their integer or floating-point form.
    QString priceLine(const QVariant& price, const QVariant& days) const;
    QString tariffReferralLine(const QVariant& days, const QVariant& price) const;
    QString referralBonusHint(const QVariant& days, const QVariant& price) const;
    QString referralPaidDays(const QVariant& days) const;
    QString invitedDaysLine(const QString& invitedEmail, const QVariant& days) const;
    QString shareFallback(const QString& code, const QString& link, const QString& rules) const;

private:
    explicit AppStrings(QString language) : _language(std::move(language)) {}

    QString _t(Table table) const { return pick(_language, table); }

    QString _language;
};
