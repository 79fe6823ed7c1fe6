// Runs the upload program as a CGI child with bodies of the given sizes (MiB) and prints its
// throughput and peak memory, the latter also as a multiple of the body's size. With
// --field first, each body is one form field of double quotes instead of a file, the case
// whose HTML-escaped echo costs six bytes per byte sent.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cgi_child.h"

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    bool field = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--field")
            field = true;
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {50, 200};
    int failures = 0;
    std::printf("%10s %10s %12s %14s %10s\n", "body MiB", "seconds", "MiB/s", "peak RSS MiB",
                "RSS/body");
    for (const std::uint64_t mib : sizes) {
        TTempFolder folder;
        std::filesystem::create_directory(std::filesystem::path(folder.Path()) / "upload");
        TLargeUpload body = MakeLargeUpload(mib << 20, "bench.bin");
        if (field) {
            body.Head =
                "--" + body.Boundary + "\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\n";
            body.Tail = "\r\n--" + body.Boundary + "--\r\n";
        }
        const std::string quotes(1 << 20, '"');
        const auto send = [&](const auto& to) {
            if (!field) return body.Send(to);
            if (!to(body.Head)) return;
            for (std::uint64_t i = 0; i < mib; ++i)
                if (!to(quotes)) return;
            to(body.Tail);
        };
        const TChildRun run =
            RunCgiChild(UPLOAD_PROGRAM, folder.Path(),
                        {"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1.1",
                         "CONTENT_TYPE=multipart/form-data; boundary=" + body.Boundary,
                         "CONTENT_LENGTH=" + std::to_string(body.Length())},
                        send);
        const bool saved = run.Started && run.ExitCode == 0 &&
                           run.Output.find(field ? "<b>q</b> = &quot;"
                                                 : "<b>bench.bin</b> saved.") != std::string::npos;
        if (!saved) {
            std::printf("%10llu  failed (exit %d)\n", static_cast<unsigned long long>(mib),
                        run.ExitCode);
            ++failures;
            continue;
        }
        const double bodyMiB = static_cast<double>(body.Length()) / (1 << 20);
        const double rssMiB = run.MaxRssKiB / 1024.0;
        std::printf("%10llu %10.2f %12.1f %14.1f %9.2fx\n", static_cast<unsigned long long>(mib),
                    run.Seconds, bodyMiB / run.Seconds, rssMiB, rssMiB / bodyMiB);
    }
    return failures == 0 ? 0 : 1;
}
