// Which PHP ran: the interpreter asked once about itself, its answer kept per
// interpreter and php.ini, and named by every PHP request's record and JSON line.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cgi/php_facts.h"
#include "cgi/php_scan_folder.h"
#include "cgi/php_worker_pool.h"
#include "headless/request_log_file.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/request_record.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";
// PHP names the file it runs from, past Debian's alternatives links.
std::string RealPhp() {
    return std::filesystem::canonical(kPhp).string();
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A FastCGI server that never answers with the probe's page.
class TSilentBackend : public TFastCGIBackend {
  public:
    explicit TSilentBackend(TFastCGIOutcome outcome) : FOutcome(outcome) {}
    TFastCGIResult Run(const TFastCGIRequest&) override {
        TFastCGIResult result;
        result.Outcome = FOutcome;
        result.Reason = "connection refused";
        if (FOutcome == TFastCGIOutcome::Finished)
            result.Output =
                "Status: 404 Not Found\r\nContent-Type: text/html\r\n\r\nFile not found.";
        return result;
    }
    std::string Describe() const override { return "FastCGI server 127.0.0.1:9"; }
    std::string ErrorSource() const override { return "fastcgi: "; }

  private:
    TFastCGIOutcome FOutcome;
};

}  // namespace

TEST(PhpFacts, TheInterpreterNamesItsVersionIniScannedFilesAndExtensionsOncePerIniChange) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    TempFolder tmp;
    tmp.Write("ini/php.ini", "memory_limit=64M\n");
    const std::string rc = tmp.Path() + "/ini";

    TPhpFactsBoard board;
    board.Refresh(kPhp, rc);
    board.Wait();
    const auto first = board.Current();
    std::cout << PhpFactsText(*first);
    EXPECT_TRUE(first->Unknown.empty()) << first->Unknown;
    EXPECT_FALSE(first->Pending);
    EXPECT_EQ(first->Binary, RealPhp());
    EXPECT_EQ(first->Version.rfind("8.", 0), 0u) << first->Version;
    EXPECT_EQ(first->Ini, rc + "/php.ini");
    EXPECT_TRUE(Has(first->Extensions, "Core"));
    EXPECT_TRUE(Has(first->Extensions, "cgi-fcgi") || Has(first->Extensions, "pcre"));

    // Nothing changed: the same answer, not asked again.
    board.Refresh(kPhp, rc);
    board.Wait();
    EXPECT_EQ(board.Current(), first);

    // The php.ini changed: asked again.
    std::filesystem::last_write_time(
        rc + "/php.ini", std::filesystem::last_write_time(rc + "/php.ini") - std::chrono::hours(1));
    board.Refresh(kPhp, rc);
    board.Wait();
    EXPECT_NE(board.Current(), first);
    EXPECT_EQ(board.Current()->Ini, rc + "/php.ini");

    // Another interpreter is asked too; one that cannot start is unknown.
    board.Refresh(tmp.Path() + "/no-php-cgi", rc);
    board.Wait();
    EXPECT_EQ(board.Current()->Version, "");
    EXPECT_NE(PhpFactsText(*board.Current()).find("unknown"), std::string::npos);
}

TEST(PhpFacts, TheScannedFilesAreThoseOfPhpsOwnFolderWithoutXdebugs) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    TempFolder tmp;
    auto scan = std::make_shared<TPhpScanFolder>(tmp.Path() + "/php-scan", std::nullopt);
    const std::string own = AskPhpBuild(kPhp, 5000).ScanFolder;
    TPhpFactsBoard board;
    board.Refresh(kPhp, "", scan);
    board.Wait();
    const auto facts = board.Current();
    std::cout << PhpFactsText(*facts);
    ASSERT_FALSE(facts->ScannedFiles.empty());
    for (const std::string& file : facts->ScannedFiles) {
        EXPECT_EQ(file.rfind(own + "/", 0), 0u) << file;
        EXPECT_FALSE(IsXdebugIni(file)) << file;
    }
    EXPECT_FALSE(Has(facts->Extensions, "xdebug"));
}

TEST(PhpFacts, AFastCGIServerSaysWhatItsProbeShowsOrUnknown) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    // A FastCGI server that can read the probe (the pool runs as this user).
    TPhpWorkerPoolSettings settings;
    settings.PhpCgiPath = kPhp;
    auto pool = std::make_shared<TPhpWorkerPool>(settings, [](const std::string&) {});
    pool->Start();
    const TPhpFacts known = ProbeFastCGI(*pool, pool->Describe(), 5000);
    pool->Stop();
    EXPECT_TRUE(known.Unknown.empty()) << known.Unknown;
    EXPECT_EQ(known.Binary, RealPhp());
    EXPECT_FALSE(known.Version.empty());

    for (TFastCGIOutcome outcome : {TFastCGIOutcome::Failed, TFastCGIOutcome::Finished}) {
        TSilentBackend silent(outcome);
        const TPhpFacts facts = ProbeFastCGI(silent, silent.Describe(), 1000);
        const std::string text = PhpFactsText(facts);
        std::cout << text;
        EXPECT_NE(text.find("Version: unknown (FastCGI server 127.0.0.1:9"), std::string::npos)
            << text;
    }
}

TEST(PhpFacts, APhpRequestsJsonLineNamesItsPhpAndAFileRequestsSaysNull) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    TempFolder tmp;
    tmp.Write("www/hello.php", "<?php echo 'hello';\n");
    tmp.Write("www/plain.txt", "plain");
    tmp.Write("ini/php.ini", "memory_limit=64M\n");
    std::filesystem::create_directories(tmp.Path() + "/logs");
    LiveServer server(tmp.Path() + "/www", tmp.Path() + "/logs");
    server.Runner.ChangeSettings(
        [&](TCGIRunnerSettings& s) { s.PHPIniPath = tmp.Path() + "/ini"; });

    TPhpFactsBoard board;
    board.Refresh(kPhp, tmp.Path() + "/ini");
    board.Wait();
    TRequestRecordRing ring;
    const std::string jsonPath = tmp.Path() + "/requests.jsonl";
    auto file = std::make_unique<TRequestLogFile>(jsonPath);
    ring.OnAdded = [&](const TRequestRecordRing::TRecordPtr& r) { file->Add(r); };
    auto recorder = std::make_shared<TRequestRecorder>(ring);
    recorder->Php = &board;
    server.Server->RequestTracer = recorder;
    server.Start();
    Exchange(server.Port(), "GET /hello.php HTTP/1.0\r\n\r\n");
    Exchange(server.Port(), "GET /plain.txt HTTP/1.0\r\n\r\n");
    server.Server->SetActive(false);
    file->Flush();

    std::ifstream in(jsonPath);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        std::cout << line << "\n";
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 2u);
    const nlohmann::json& php = lines[0]["php"];
    ASSERT_TRUE(php.is_object()) << lines[0].dump();
    EXPECT_EQ(php["version"], board.Current()->Version);
    EXPECT_EQ(php["binary"], RealPhp());
    EXPECT_EQ(php["ini"], tmp.Path() + "/ini/php.ini");
    EXPECT_EQ(lines[1]["route"], "file");
    EXPECT_TRUE(lines[1]["php"].is_null()) << lines[1].dump();
}
