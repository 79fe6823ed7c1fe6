// Request targets split into their parts, and percent decoding.
#include "engine/uri.h"

#include <cstdlib>

#include "engine/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TIdURI uri(text);
    const std::string decoded = PercentDecode(text);
    // Decoding never makes a text longer.
    if (decoded.size() > text.size()) std::abort();
    PercentDecode(uri.PathPart + uri.DocumentPart);
    PercentDecode(uri.ParamPart);
    std::string rest(text);
    TakeToken(rest, "?");
    FindLast("/", text);
    return 0;
}
