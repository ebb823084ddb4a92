#pragma once

#include "http_exchange.h"

#include <QString>

#include <optional>
#include <variant>

class BackendState;
struct Account;

// The REST API under "/api/": sign-in and sessions bound to one device, the profile, the VPN link,
// cancellation, payments, referrals and the public texts.
class ApiRoutes {
public:
    // `publicBase` ("https://127.0.0.1:9443") starts the payment and referral links; `vlessHost` is
    // the host named in the VPN links.
    ApiRoutes(BackendState& state, QString publicBase, QString vlessHost);

    // The answer for a request under "/api/", or none for any other path.
    std::optional<HttpReply> handle(const HttpRequest& request);

private:
    HttpReply login(const HttpRequest& request);
    HttpReply logout(const HttpRequest& request);
    HttpReply me(const HttpRequest& request);
    HttpReply vpnConfig(const HttpRequest& request);
    HttpReply cancelSubscription(const HttpRequest& request);
    HttpReply publicInfo(const HttpRequest& request);
    HttpReply terms(const HttpRequest& request);
    HttpReply privacy(const HttpRequest& request);
    HttpReply createPayment(const HttpRequest& request);
    HttpReply paymentStatus(const HttpRequest& request);
    HttpReply referralMe(const HttpRequest& request);

    // The account of the request's bearer token and "X-Device-Id", or the refusal.
    std::variant<Account*, HttpReply> authenticate(const HttpRequest& request);

    BackendState& _state;
    QString _publicBase;
    QString _vlessHost;
};

// The form that refuses a malformed e-mail address, as a validation error list.
HttpReply invalidEmailReply();
// The e-mail of a request body trimmed and lower-cased, or none when it is not an address.
std::optional<QString> validEmail(const Json& body);
