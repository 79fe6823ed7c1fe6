// The header block and body a CGI program writes.
#include "cgi/cgi_output.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TCGIOutput output = SplitCGIOutput(text);
    // The body is the program's bytes after the header block, never more.
    if (output.Body.size() > text.size()) std::abort();
    if (!output.HeaderFound && !output.Body.empty()) std::abort();
    return 0;
}
