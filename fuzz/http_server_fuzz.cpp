// Whole requests through the command loop's reading steps, fed from memory. The input is cut into
// several reads at each "\x00\x01", so that the steps meet lines and bodies split anywhere; the
// requests are read one after another, as a kept-alive connection does, until one fails.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/byte_source.h"
#include "engine/request_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    std::vector<std::string> pieces;
    while (!input.Empty()) pieces.emplace_back(input.Next());
    TIdMemorySource source(std::move(pieces));
    TIdByteReader bytes(source);
    TIdRequestReader reader(bytes);
    // Small bounds, so that bodies reach the temporary file and the far bound as well.
    reader.BodyMemoryBound = 256;
    reader.MaxBodySize = 1 << 16;
    try {
        while (true) {
            const TIdRequestHead head = reader.ReadRequestHead();
            if (head.Method != "GET" && head.Method != "POST" && head.Method != "HEAD") {
                reader.SkipHeader();
                continue;
            }
            TIdHTTPRequestInfo request;
            reader.ReadRequest(head, request);
            // Touches what a dispatcher would read, so that every record field is built.
            volatile std::size_t seen = request.RequestPath.size() + request.QueryText.size() +
                                        request.Host.size() + request.CredentialUser.size() +
                                        request.ParamList.Text().size();
            (void)seen;
        }
    } catch (const Exception&) {
        // A refused or ended request is a fine answer to bad input; only crashes are findings.
    }
    return 0;
}
