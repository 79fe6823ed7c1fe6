// Runs the built upload program as a CGI child process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cgi_child.h"

namespace fs = std::filesystem;

namespace {

TEST(UploadProgram, LargeUploadIsStoredByteForByte) {
    TTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    fs::create_directory(fs::path(folder.Path()) / "upload");
    const std::uint64_t size = std::uint64_t{200} << 20;
    const TLargeUpload body = MakeLargeUpload(size, "large.bin");

    const TChildRun run =
        RunCgiChild(UPLOAD_PROGRAM, folder.Path(),
                    {"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1.1",
                     "CONTENT_TYPE=multipart/form-data; boundary=" + body.Boundary,
                     "CONTENT_LENGTH=" + std::to_string(body.Length())},
                    [&body](const auto& send) { body.Send(send); });
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output.rfind("Status: 200 OK\r\nContent-Type: text/html\r\n", 0), 0u);
    EXPECT_NE(run.Output.find("<p>Field <b>title</b> = large<p>File <b>large.bin</b> saved."),
              std::string::npos)
        << run.Output;

    const fs::path stored = fs::path(folder.Path()) / "upload" / "large.bin";
    ASSERT_EQ(fs::file_size(stored), size);
    std::ifstream in(stored, std::ios::binary);
    std::string expected(1 << 20, '\0');
    std::string actual(1 << 20, '\0');
    for (std::uint64_t offset = 0; offset < size; offset += expected.size()) {
        FillPattern(offset, expected.data(), expected.size());
        in.read(actual.data(), static_cast<std::streamsize>(actual.size()));
        ASSERT_EQ(actual, expected) << "first difference in the MiB at " << offset;
    }
}

TEST(UploadProgram, GetAnswersOnlyTheNotMultipartMessageWithStatus200) {
    TTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TChildRun run = RunCgiChild(
        UPLOAD_PROGRAM, folder.Path(),
        {"REQUEST_METHOD=GET", "SERVER_PROTOCOL=HTTP/1.1", "QUERY_STRING=a=b"}, [](const auto&) {});
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output,
              "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 42\r\n"
              "Content:\r\n\r\nContent-type is not \"multipart/form-data\".");
}

}  // namespace
