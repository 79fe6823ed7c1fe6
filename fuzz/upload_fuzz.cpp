// Multipart bodies through the part splitter and the whole upload handler.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "upload/upload_module.h"

// The handler stores files below "upload/" of the working folder: give it a folder of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/veskara-upload-fuzz-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) std::abort();
    std::filesystem::create_directory("upload");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::string boundary(input.Next());
    const std::string contentType(input.Next());
    const std::string body(input.Rest());
    const std::string delimiter = "--" + boundary;

    // The splitter alone, walking the whole body the way the handler does.
    std::string_view source = body;
    upload::TSplitMemo memo;
    for (int guard = 0; guard < 10000 && !source.empty(); ++guard) {
        std::vector<std::string> headers;
        std::string_view part, rest;
        upload::SplitNextPart(delimiter, source, headers, part, rest, &memo);
        if (rest.size() >= source.size()) break;
        if (!rest.empty() && (rest.data() < source.data() ||
                              rest.data() + rest.size() > source.data() + source.size()))
            std::abort();  // rest must point into the source
        source = rest;
    }

    std::size_t taken = 0;
    const std::string type =
        contentType.empty() ? "multipart/form-data; boundary=" + boundary : contentType;
    const std::string length = std::to_string(body.size());
    upload::TEnvironment environment = [&](const std::string& name) -> std::string {
        if (name == "REQUEST_METHOD") return "POST";
        if (name == "CONTENT_TYPE") return type;
        if (name == "CONTENT_LENGTH") return length;
        if (name == "SERVER_PROTOCOL") return "HTTP/1.1";
        return "";
    };
    upload::TReader reader = [&](char* buffer, std::size_t count) -> std::int64_t {
        const std::size_t n = std::min(count, body.size() - taken);
        body.copy(buffer, n, taken);
        taken += n;
        return static_cast<std::int64_t>(n);
    };
    upload::TwmUpload module;
    upload::RunCGIApplication(module, environment, reader,
                              [](const char*, std::size_t) { return true; });
    // Files may only ever land in the upload folder.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename() != "upload") std::abort();
    for (const auto& entry : std::filesystem::directory_iterator("upload"))
        std::filesystem::remove_all(entry.path());
    return 0;
}
