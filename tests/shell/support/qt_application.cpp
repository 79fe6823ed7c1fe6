#include "tests/shell/support/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "shell/veskara_application.h"

namespace {

class TQtEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Windows keep their places in the user's settings folder: the tests'
        // windows keep theirs in a folder of the test run.
        FSettings = std::make_unique<TTempFolder>();
        setenv("XDG_CONFIG_HOME", FSettings->Path().c_str(), 1);
        PrepareBrowserEngineEnvironment();
        static int argc = 1;
        static char name[] = "shell_test";
        static char* argv[] = {name, nullptr};
        FApplication = std::make_unique<TVeskaraApplication>(argc, argv);
    }
    void TearDown() override {
        FApplication.reset();
        FSettings.reset();
    }

  private:
    std::unique_ptr<TTempFolder> FSettings;
    std::unique_ptr<TVeskaraApplication> FApplication;
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

TTempFolder::TTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veskara-shell-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

void TTempFolder::Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = File(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string TTempFolder::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        // Runs the queued hand-overs and the posted events while it waits.
        QTest::qWait(1);
    }
    return true;
}
