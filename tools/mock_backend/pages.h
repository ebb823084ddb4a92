#pragma once

#include "http_exchange.h"

#include <optional>

class BackendState;

// Pages for a browser: the payment page of a created payment ("/pay/<contract id>?t=<status
// token>", a form whose button pays) and the landing page of a referral link ("/r/<code>").
class Pages {
public:
    explicit Pages(BackendState& state);

    // The answer for "/pay/..." and "/r/...", or none for any other path.
    std::optional<HttpReply> handle(const HttpRequest& request);

private:
    HttpReply paymentPage(const HttpRequest& request);
    HttpReply pay(const HttpRequest& request);
    HttpReply referralPage(const HttpRequest& request);

    BackendState& _state;
};
