// The backend's answers as the operations read them (sign-in, the VPN link, payments, referrals):
// the JSON object, the status check with the backend's "detail", and the body's text. The first
// byte picks the status, the second the content type; the rest is the body.

#include "api/api_client.h"
#include "api/http_response.h"
#include "common/errors.h"
#include "fuzz_support.h"

#include <array>

namespace {

const std::array<QString, 5> kContentTypes{
    QStringLiteral("application/json"), QStringLiteral("application/json; charset=utf-8"),
    QStringLiteral("text/html; charset=iso-8859-1"), QStringLiteral("text/plain; charset=koi8-r"), QString()};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int status = 100 + data[0] * 2;
    HttpResponse::Headers headers;
    if (const QString& type = kContentTypes[data[1] % kContentTypes.size()]; !type.isEmpty())
        headers.insert(QStringLiteral("content-type"), type);
    const HttpResponse response(status, headers, fuzz::bytes(data + 2, size - 2));
    try {
        const Json object = api_client::_jsonMap(response);
        if (!object.is_object())
            __builtin_trap();
        static_cast<void>(api_client::_detailMessage(object));
        for (const auto& [key, value] : object.items())
            static_cast<void>(api_client::_valueText(value));
    } catch (const AppError&) {
        // Not a JSON object: a failure with a text.
    }
    try {
        api_client::_ensureOk(response, QStringLiteral("Payment create failed"));
    } catch (const AppError&) {
        // A refusal carries the backend's message or the fallback one.
    }
    try {
        static_cast<void>(response.bodyText());
    } catch (const AppError&) {
        // Malformed text in the declared charset.
    }
    return 0;
}
