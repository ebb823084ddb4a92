/*
 * Builds the HTML pages a browser sees for a payment and for a referral link, from the data held
 * in BackendState. handle() picks the page by method and path; paymentPage() and pay() then look
 * up the payment named in the path and compare its status token before they show or change it. The
 * form made by paymentPage() carries that token in a hidden field, and pay() reads it back from
 * the posted body.
 */
#include "pages.h"

#include "backend_state.h"

#include <QUrl>

#include <array>

namespace {

// The title is escaped here but the content goes in as markup, so callers must escape the outside
// texts they put into it. Both are filled in by one arg() call, which leaves a "%1" or "%2" inside
// either text as it is.
QString page(const QString& title, const QString& content) {
    return QStringLiteral(
               "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width\"><title>%1</title>"
               "<style>body{font-family:sans-serif;background:#0d1f17;color:#fff;text-align:center;"
               "padding:3em}button{font-size:1.4em;padding:.6em 2.4em;border:0;border-radius:1em;"
               "background:#52b788;color:#fff}</style></head>\n<body><h1>VPN Lindra</h1>\n%2\n"
               "</body></html>\n")
        .arg(title.toHtmlEscaped(), content);
}

// Answers both an unknown payment and a wrong token, so the page does not tell which of the two it
// was.
HttpReply invalidLink() {
    return HttpReply::html(
        403, page(QStringLiteral("Оплата"), QStringLiteral("<p>Ссылка на оплату недействительна.</p>")));
}

QString paidContent() {
    return QStringLiteral("<p id=\"paid\">Оплата прошла. Вернитесь в приложение / Payment received. "
                          "Return to the app.</p>");
}

} // namespace

Pages::Pages(BackendState& state) : _state(state) {}

std::optional<HttpReply> Pages::handle(const HttpRequest& request) {
    static const std::array<Route<Pages>, 3> routes{{
        {"GET", "/pay/", true, &Pages::paymentPage},
        {"POST", "/pay/", true, &Pages::pay},
        {"GET", "/r/", true, &Pages::referralPage},
    }};
    return dispatch(this, routes, request);
}

HttpReply Pages::paymentPage(const HttpRequest& request) {
    // Cuts off "/pay/", 5 characters: "/pay/abc" looks up "abc". A change of the route's path
    // needs the same change here and in pay().
    const auto found = _state.payments.find(request.path.mid(5));
    const QString token = request.query.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded);
    // The end check must stay first, since found->second may not be read for an unknown payment.
    if (found == _state.payments.end() || token != found->second.statusToken)
        return invalidLink();
    const Payment& payment = found->second;
    if (payment.paid)
        return HttpReply::html(200, page(QStringLiteral("Оплата"), paidContent()));
    const QString price = json::textOrNone(_state.publicInfo, "price_rub").value_or(QStringLiteral("90"));
    // The days shown include the bonus: 30 days and 7 bonus days give 37.
    const QString content =
        QStringLiteral("<p>%1</p><p>%2 ₽ — %3 дней / days</p>\n"
                       "<form method=\"post\" action=\"/pay/%4\">"
                       "<input type=\"hidden\" name=\"t\" value=\"%5\">"
                       "<button type=\"submit\" id=\"pay\">Оплатить / Pay</button></form>")
            .arg(payment.email.toHtmlEscaped(), price.toHtmlEscaped())
            .arg(payment.days + payment.refereeBonusDays)
            .arg(payment.contractId.toHtmlEscaped(), payment.statusToken.toHtmlEscaped());
    return HttpReply::html(200, page(QStringLiteral("Оплата"), content));
}

HttpReply Pages::pay(const HttpRequest& request) {
    const auto found = _state.payments.find(request.path.mid(5));
    // A form body: "t=<status token>", percent-encoded, "+" standing for a blank.
    QByteArray form = request.body;
    // Must happen before the percent-decoding, so that an encoded plus survives: "t=a+b%2Bc" gives
    // "a b+c". QUrlQuery itself does not turn "+" into a blank.
    form.replace('+', ' ');
    const QString token =
        QUrlQuery(QString::fromUtf8(form)).queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded);
    if (found == _state.payments.end() || token != found->second.statusToken)
        return invalidLink();
    _state.markPaid(found->second);
    return HttpReply::html(200, page(QStringLiteral("Оплата"), paidContent()));
}

HttpReply Pages::referralPage(const HttpRequest& request) {
    // "/r/ABC" gives "ABC". The code comes from the URL, so it is escaped below before it enters
    // the page.
    const QString code = request.path.mid(3);
    if (!_state.accountByReferralCode(code))
        return HttpReply::html(404,
                               page(QStringLiteral("Приглашение"), QStringLiteral("<p>Код не найден.</p>")));
    const QString content = QStringLiteral("<p>Код приглашения / Invitation code: <b id=\"code\">%1</b></p>"
                                           "<p>Установите VPN Lindra и введите код на экране оплаты.</p>")
                                .arg(code.toHtmlEscaped());
    return HttpReply::html(200, page(QStringLiteral("Приглашение"), content));
}
