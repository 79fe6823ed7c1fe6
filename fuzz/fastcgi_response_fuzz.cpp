// What a FastCGI responder sends back, fed in two pieces split where the first byte says.
#include "cgi/fastcgi_response.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = data[0] % size;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    TFastCGIResponse response(1, 4096);
    response.Feed(text, split < length ? split : length);
    if (split < length) response.Feed(text + split, length - split);
    const auto state = response.Close();
    // The answer is never more than the bytes that came, and every way ends in a verdict.
    if (response.Output.size() > length) std::abort();
    if (state == TFastCGIResponse::TState::Reading) std::abort();
    if (state == TFastCGIResponse::TState::Malformed && response.Error.empty()) std::abort();
    return 0;
}
