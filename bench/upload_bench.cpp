// Runs the upload program as a CGI child with bodies of the given sizes (MiB) and prints its
// throughput and peak memory, the latter also as a multiple of the body's size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cgi_child.h"

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {50, 200};
    int failures = 0;
    std::printf("%10s %10s %12s %14s %10s\n", "body MiB", "seconds", "MiB/s", "peak RSS MiB",
                "RSS/body");
    for (const std::uint64_t mib : sizes) {
        TTempFolder folder;
        std::filesystem::create_directory(std::filesystem::path(folder.Path()) / "upload");
        const TLargeUpload body = MakeLargeUpload(mib << 20, "bench.bin");
        const TChildRun run =
            RunCgiChild(UPLOAD_PROGRAM, folder.Path(),
                        {"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1.1",
                         "CONTENT_TYPE=multipart/form-data; boundary=" + body.Boundary,
                         "CONTENT_LENGTH=" + std::to_string(body.Length())},
                        [&body](const auto& send) { body.Send(send); });
        const bool saved = run.Started && run.ExitCode == 0 &&
                           run.Output.find("<b>bench.bin</b> saved.") != std::string::npos;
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
