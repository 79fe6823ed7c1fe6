// An installed program keeps server.conf apart from its web root: the dialog
// and the server window are handed both folders by the program start.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "server/server_config.h"
#include "shell/config_dialog.h"
#include "shell/server_window.h"
#include "tests/shell/support/qt_application.h"

namespace {

TEST(InstalledFoldersTest, DialogReadsAndSavesTheSettingsFolderAndOffersTheDataFoldersRoot) {
    TTempFolder settings;
    TTempFolder data;
    std::filesystem::create_directory(data.File("www"));
    TForm1 dialog(data.Path());
    dialog.ConfigFolder = settings.Path();
    dialog.ShowMessage = [](QWidget*, const QString&) {};

    dialog.show();
    EXPECT_EQ(dialog.Edit4->text(), data.QPath() + "/www");
    dialog.hide();

    settings.Write("server.conf", "[CONFIG]\r\nPORT=8081\r\nAUTH_USER=boss\r\n");
    dialog.show();
    EXPECT_EQ(dialog.Edit3->text(), "8081");
    EXPECT_EQ(dialog.Edit5->text(), "boss");
    EXPECT_EQ(dialog.Edit4->text(), data.QPath() + "/www");

    dialog.Edit5->setText("other");
    dialog.Button3->click();
    EXPECT_NE(settings.Read("server.conf").find("AUTH_USER=other\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data.File("server.conf")));
}

TEST(InstalledFoldersTest, ServerWindowReadsTheSettingsFolderAndFallsBackToTheDataFoldersRoot) {
    TTempFolder settings;
    TTempFolder data;
    data.Write("www/index.html", "sample");
    settings.Write("server.conf", "[CONFIG]\r\nPORT=8082\r\nROOT=/no/such/folder\r\n");
    TfmHTTPServerMain window(data.Path());
    window.Controller().ConfigPath = ServerConfigPath(settings.Path());
    window.show();
    EXPECT_EQ(window.edPort->text(), "8082");
    EXPECT_EQ(window.edRoot->text(), data.QPath() + "/www");
}

}  // namespace
