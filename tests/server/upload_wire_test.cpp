// The upload program placed in a web root as upload.exe and run by the server.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "live_server.h"
#include "raw_client.h"

namespace {

// Runs a program with its arguments, no shell; returns its standard output,
// or "<failed>" when it did not end with status 0.
std::string RunProgram(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "<failed>";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<failed>";
}

std::string Sha256(const std::string& path) {
    const std::string line = RunProgram({"/usr/bin/sha256sum", path});
    return line.substr(0, line.find(' '));
}

// The upload program stores below "upload/" in its working folder, which is the
// server's: the test works in a temporary folder of its own and goes back after.
class UploadWire : public ::testing::Test {
  protected:
    void SetUp() override {
        FOldFolder = std::filesystem::current_path();
        std::filesystem::current_path(Tmp.Path());
        std::filesystem::create_directories("upload");
        std::filesystem::create_directories("logs");
        Root = Tmp.Path() + "/www";
        std::filesystem::create_directories(Root);
        std::filesystem::copy_file(UPLOAD_PROGRAM, Root + "/upload.exe");
        Server = std::make_unique<LiveServer>(Root, Tmp.Path() + "/logs");
        Server->Start();
    }
    void TearDown() override {
        Server.reset();
        std::filesystem::current_path(FOldFolder);
    }

    TempFolder Tmp;
    std::string Root;
    std::unique_ptr<LiveServer> Server;
    std::filesystem::path FOldFolder;
};

}  // namespace

TEST_F(UploadWire, MultipartPostStoresTheFileAndListsTheField) {
    if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    std::string bytes(5u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string sent = Tmp.Write("data.bin", bytes);
    const std::string url = "http://127.0.0.1:" + std::to_string(Server->Port()) + "/upload.exe";
    const std::string answer = RunProgram(
        {"/usr/bin/curl", "-s", "-S", "-H", "Expect:", "-F", "note=hello world", "-F",
         "file=@" + sent + ";type=application/octet-stream", "-w", "\n%{http_code}", url});
    ASSERT_NE(answer, "<failed>");
    EXPECT_EQ(answer.substr(answer.rfind('\n') + 1), "200");
    EXPECT_NE(answer.find("<p>Field <b>note</b> = hello world"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<p>File <b>data.bin</b> saved."), std::string::npos) << answer;
    const std::string stored = Tmp.Path() + "/upload/data.bin";
    ASSERT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(std::filesystem::file_size(stored), bytes.size());
    EXPECT_EQ(Sha256(stored), Sha256(sent));
    EXPECT_EQ(Sha256(stored).size(), 64u);
}

TEST_F(UploadWire, CurlUploadAskingToContinueGetsTheInterimAnswer) {
    if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    const std::string sent = Tmp.Write("two.bin", std::string(2u << 20, 'z'));
    const std::string trace = Tmp.Path() + "/curl-trace.txt";
    const std::string url = "http://127.0.0.1:" + std::to_string(Server->Port()) + "/upload.exe";
    // Without the interim answer curl would wait this long and then send anyway.
    const std::string answer = RunProgram(
        {"/usr/bin/curl", "-s", "-S", "-H", "Expect: 100-continue", "--expect100-timeout", "30",
         "--trace-ascii", trace, "-F", "file=@" + sent, "-w", "\n%{http_code}", url});
    ASSERT_NE(answer, "<failed>");
    EXPECT_EQ(answer.substr(answer.rfind('\n') + 1), "200");
    std::ifstream in(trace);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("HTTP/1.1 100 Continue"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(Tmp.Path() + "/upload/two.bin"), 2u << 20);
}

TEST_F(UploadWire, GetAnswersOnlyTheNotMultipartMessage) {
    const HttpAnswer answer =
        ParseAnswer(Exchange(Server->Port(), "GET /upload.exe HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(answer.Body, "Content-type is not \"multipart/form-data\".");
}
