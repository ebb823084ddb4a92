/*
 * Opens payments, tells how they stand and shows an account what its referrals earned.
 * createPayment stores a pending Payment and answers with a link that carries its contract id and
 * status token; paymentStatus later finds it by that id. No days are granted here: that happens in
 * BackendState::markPaid, which also credits the inviter whose figures referralMe lists.
 */
#include "api_routes.h"

#include "backend_state.h"

#include <QUrl>

HttpReply ApiRoutes::createPayment(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    if (!body)
        return HttpReply::json(422, Json{{"detail", Json::array({Json{{"msg", "Invalid JSON body"}}})}});
    const std::optional<QString> email = validEmail(*body);
    if (!email)
        return invalidEmailReply();
    // An unknown address gets an account at this point, without a subscription, so it stays
    // inactive until a payment is marked paid.
    Account& payer = _state.ensureAccount(*email);
    if (payer.blocked)
        return HttpReply::detail(403, QStringLiteral("Аккаунт заблокирован"));

    // The days are copied from the current settings, so a later change of public_info does not
    // alter a payment already opened.
    Payment payment{secrets::contractId(), secrets::statusToken(), payer.email, {}, _state.days(), 0, false};
    std::optional<QString> warning;
    // A code that cannot be used never stops the payment: it only adds a warning and leaves the
    // bonus at 0.
    const QString code = json::textOrNone(*body, "referral_code").value_or(QString()).trimmed();
    if (!code.isEmpty()) {
        const Account* inviter = _state.accountByReferralCode(code);
        if (!inviter)
            warning = QStringLiteral("Реферальный код не найден. Оплата пройдёт без бонусных дней.");
        else if (inviter->email == payer.email)
            warning = QStringLiteral("Нельзя использовать собственный реферальный код.");
        else if (!payer.referredBy.isEmpty())
            warning = QStringLiteral("Реферальный код уже был использован для этого аккаунта.");
        else {
            // Takes the inviter's own spelling, since the lookup ignores case: "paid2024" is
            // stored as "PAID2024".
            payment.referralCode = inviter->referralCode;
            payment.refereeBonusDays = _state.refereeBonusDays();
        }
    }
    _state.payments[payment.contractId] = payment;
    _state.commit();

    // The status token is plain Base64 and may hold '+' or '/', which need escaping in a query.
    // All three values go into one arg() call because it substitutes in a single pass; in chained
    // calls an escape such as "%2B" in the token would be taken for the marker %2.
    const QString url = QStringLiteral("%1/pay/%2?t=%3")
                            .arg(_publicBase, payment.contractId,
                                 QString::fromLatin1(QUrl::toPercentEncoding(payment.statusToken)));
    // With the built-in settings and a valid code this gives days 30, referee_bonus_days 15 and
    // total_days 45.
    Json answer = {{"contract_id", json::str(payment.contractId)},
                   {"status_token", json::str(payment.statusToken)},
                   {"payment_url", json::str(url)},
                   {"amount_rub", _state.publicInfo.value("price_rub", Json(90))},
                   {"days", payment.days},
                   {"referee_bonus_days", payment.refereeBonusDays},
                   {"total_days", payment.days + payment.refereeBonusDays}};
    if (warning)
        answer["referral_warning"] = json::str(*warning);
    return HttpReply::json(200, answer);
}

HttpReply ApiRoutes::paymentStatus(const HttpRequest& request) {
    // What follows the prefix is the contract id, the key of the payments map.
    const QString contractId = request.path.mid(QStringLiteral("/api/payments/status/").size());
    const auto found = _state.payments.find(contractId);
    if (found == _state.payments.end())
        return HttpReply::detail(404, QStringLiteral("Payment not found"));
    const Payment& payment = found->second;
    if (request.query.hasQueryItem(QStringLiteral("status_token")) &&
        request.query.queryItemValue(QStringLiteral("status_token"), QUrl::FullyDecoded) !=
            payment.statusToken)
        return HttpReply::detail(403, QStringLiteral("Invalid status token"));
    const Account* payer = _state.account(payment.email);
    // Being paid is not enough: once the bought time has run out, or the account is blocked, the
    // payment still reads "paid" but can_login is false.
    const bool canLogin = payment.paid && payer && !payer->blocked && _state.isActive(*payer);
    return HttpReply::json(200, Json{{"contract_id", json::str(payment.contractId)},
                                     {"status", payment.paid ? "paid" : "pending"},
                                     {"paid", payment.paid},
                                     {"can_login", canLogin}});
}

HttpReply ApiRoutes::referralMe(const HttpRequest& request) {
    auto who = authenticate(request);
    if (auto* refusal = std::get_if<HttpReply>(&who))
        return *refusal;
    const Account& account = *std::get<Account*>(who);
    const QString link = _publicBase + QStringLiteral("/r/") + account.referralCode;
    // The figures are today's settings; bonus_days_earned below is the sum actually credited, so
    // the two need not agree after a change.
    const QString rules = QStringLiteral("Друг вводит ваш код при оплате и получает +%1 дней. "
                                         "Вы получаете +%2 дней за каждого оплатившего друга.")
                              .arg(_state.refereeBonusDays())
                              .arg(_state.inviterBonusDays());
    const QString share =
        QStringLiteral("VPN Lindra — мой код приглашения %1\n%2").arg(account.referralCode, link);
    Json invited = Json::array();
    for (const InvitedFriend& entry : account.invited)
        invited.push_back({{"email", json::str(entry.email)}, {"inviter_days", entry.inviterDays}});
    return HttpReply::json(200, Json{{"referral_code", json::str(account.referralCode)},
                                     {"referral_link", json::str(link)},
                                     {"rules", json::str(rules)},
                                     {"share_text", json::str(share)},
                                     {"invited_count", account.invited.size()},
                                     {"bonus_days_earned", account.bonusDaysEarned},
                                     {"invited", invited}});
}
