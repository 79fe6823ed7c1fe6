// The route's two parsers of outside text: .htaccess files below the root and
// the target a folder redirect is made from.
#include "server/request_route.h"

#include <cstdlib>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::string_view target = input.Next();
    HtaccessDeniesAll(input.Rest());
    const std::string location = FolderRedirectLocation(target);
    // A path of this server, never another host's, and nothing that could end the header line.
    if (location.empty() || location[0] != '/') std::abort();
    if (location.size() > 1 && (location[1] == '/' || location[1] == '\\')) std::abort();
    for (const char c : location) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f) std::abort();
    }
    return 0;
}
