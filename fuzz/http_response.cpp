// The fallback requester's reading of a raw HTTP/1.1 response, as the server sent it.

#include "api/http_response.h"
#include "api/pinned_http.h"
#include "common/errors.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const HttpResponse response = pinned_http::_parseHttpResponse(fuzz::bytes(data, size));
        if (response.status() < 100)
            __builtin_trap();
        static_cast<void>(response.bodyText());
    } catch (const AppError&) {
        // A malformed response is a failure with a text, as it should be.
    }
    return 0;
}
