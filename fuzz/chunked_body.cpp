// The chunked transfer decoding of a body read by hand.

#include "api/pinned_http.h"
#include "common/errors.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const QByteArray body = fuzz::bytes(data, size);
        if (pinned_http::_decodeChunked(body).size() > body.size())
            __builtin_trap();
    } catch (const AppError&) {
        // A malformed chunk is a failure with a text.
    }
    return 0;
}
