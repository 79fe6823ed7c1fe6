// upload: a CGI program that stores the files of a multipart/form-data POST below "upload/"
// in its working folder and answers with an HTML report of what it received.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/platform/file_system.h"
#include "upload/upload_module.h"

int main() {
    const upload::TEnvironment environment = [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return std::string(value ? value : "");
    };
    const upload::TReader reader = [](char* buffer, std::size_t count) -> std::int64_t {
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, count);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    };
    const upload::TWriter writer = [](const char* data, std::size_t count) {
        return WriteWhole(STDOUT_FILENO, std::string_view(data, count)) == 0;
    };
    upload::TwmUpload wmUpload;
    wmUpload.OnWarning = [](const std::string& text) { WriteWhole(STDERR_FILENO, text + "\n"); };
    return upload::RunCGIApplication(wmUpload, environment, reader, writer);
}
