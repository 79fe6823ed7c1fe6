#include "shell/config_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <memory>

#include "cgi/php_scan_folder.h"
#include "engine/base/exceptions.h"
#include "server/server_config.h"
#include "tests/shell/support/qt_application.h"

namespace {

class ConfigDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        // The program's folder holds the default web root, as an installed one does.
        std::filesystem::create_directory(Folder.File("www"));
        Dialog = std::make_unique<TForm1>(Folder.Path());
        Dialog->ShowMessage = [this](QWidget*, const QString& text) { Messages << text; };
        Dialog->SelectFolder = [this](QWidget*, const QString& title, const QString& start) {
            Titles << title;
            Starts << start;
            return Answer;
        };
    }

    TTempFolder Folder;
    std::unique_ptr<TForm1> Dialog;
    QStringList Messages;
    QStringList Titles;
    QStringList Starts;
    QString Answer;
};

TEST_F(ConfigDialogTest, StartsWithItsLabelsAndValues) {
    EXPECT_EQ(Dialog->windowTitle(), "Config internal Server");
    struct Box {
        const char* label;
        const char* labelText;
        const char* box;
        const char* start;
    };
    // 80, or 8080 where this process may not bind port 80.
    const std::string defaultPort = std::to_string(DefaultServerPort());
    const Box boxes[] = {
        {"Label1", "Path to PHP.EXE", "Edit1", "/usr/bin/php-cgi"},
        {"Label2", "Your E-MAIL", "Edit2", "admin@localhost"},
        {"Label3", "Server Port (normal 80)", "Edit3", defaultPort.c_str()},
        {"Label4", "ROOT Folder ", "Edit4", ""},
        {"Label5", "Admin USER", "Edit5", "admin"},
        {"Label6", "Admin Password", "Edit6", VESKARA_DEFAULT_PASSWORD},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.box);
        EXPECT_EQ(Dialog->findChild<QLabel*>(b.label)->text(), b.labelText);
        EXPECT_EQ(Dialog->findChild<QLineEdit*>(b.box)->text(), b.start);
    }
    EXPECT_EQ(Dialog->Edit6->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Dialog->findChild<QLabel*>("Label7")->text(), "Authentication required");
    EXPECT_EQ(Dialog->ComboBox1->count(), 2);
    EXPECT_EQ(Dialog->ComboBox1->itemText(0), "no");
    EXPECT_EQ(Dialog->ComboBox1->itemText(1), "yes");
    EXPECT_EQ(Dialog->ComboBox1->currentText(), "no");
    EXPECT_EQ(Dialog->findChild<QPushButton*>("Button1")->text(), "...");
    EXPECT_EQ(Dialog->findChild<QPushButton*>("Button2")->text(), "...");
    EXPECT_EQ(Dialog->findChild<QPushButton*>("Button3")->text(), "Save config");
    EXPECT_EQ(Dialog->findChild<QPushButton*>("Button4")->text(), "Cancel");
}

TEST_F(ConfigDialogTest, ShowWithoutFileSetsOnlyTheRootAndKeepsEdits) {
    Dialog->Edit5->setText("edited");
    Dialog->show();
    EXPECT_EQ(Dialog->Edit4->text(), Folder.QPath() + "/www");
    EXPECT_EQ(Dialog->Edit5->text(), "edited");
    EXPECT_EQ(Dialog->Edit1->text(), "/usr/bin/php-cgi");
}

TEST_F(ConfigDialogTest, ShowWithFileFillsEveryBox) {
    Folder.Write(
        "server.conf",
        "[config]\r\nPHP_EXE=/opt/php/php-cgi\r\nSERVER_ADMIN=me@example.org\r\nPORT=0x50\r\n"
        "ROOT=/no/such/folder\r\nAUTH_USER=boss\r\nauth_password=secret\r\nREQ_AUTH=2\r\n");
    Dialog->show();
    EXPECT_EQ(Dialog->Edit1->text(), "/opt/php/php-cgi");
    EXPECT_EQ(Dialog->Edit2->text(), "me@example.org");
    EXPECT_EQ(Dialog->Edit3->text(), "80");
    EXPECT_EQ(Dialog->Edit4->text(), "/no/such/folder")
        << "the dialog shows a missing root as it is";
    EXPECT_EQ(Dialog->Edit5->text(), "boss");
    EXPECT_EQ(Dialog->Edit6->text(), "secret");
    EXPECT_EQ(Dialog->ComboBox1->currentText(), "yes");

    // A file missing keys shows the dialog's own defaults for them.
    Folder.Write("server.conf", "[CONFIG]\r\nREQ_AUTH=yes\r\n");
    Dialog->hide();
    Dialog->show();
    EXPECT_EQ(Dialog->Edit2->text(), "admin@localhost");
    EXPECT_EQ(Dialog->Edit4->text(), Folder.QPath() + "/www");
    EXPECT_EQ(Dialog->ComboBox1->currentText(), "no");
}

TEST_F(ConfigDialogTest, SaveWritesTheWholeFileAndConfirms) {
    Dialog->show();
    Dialog->Edit1->setText("/usr/bin/php-cgi");
    Dialog->Edit2->setText("a@b");
    Dialog->Edit3->setText("8080");
    Dialog->Edit5->setText("admin");
    Dialog->Edit6->setText("pw");
    Dialog->ComboBox1->setCurrentIndex(1);

    Dialog->Button3->click();
    Dialog->Button3->click();

    const std::string expected =
        "[CONFIG]\r\nPHP_INI=\r\nPHP_EXE=/usr/bin/"
        "php-cgi\r\nSERVER_ADMIN=a@b\r\nPORT=8080\r\nROOT=" +
        Folder.Path() + "/www\r\nAUTH_USER=admin\r\nAUTH_PASSWORD=pw\r\nREQ_AUTH=1\r\n";
    EXPECT_EQ(Folder.Read("server.conf"), expected) << "saving twice writes the same file";
    EXPECT_EQ(Messages, (QStringList{"Config was save", "Config was save"}));
    EXPECT_TRUE(Dialog->isVisible()) << "the dialog stays open";

    struct stat info {};
    ASSERT_EQ(stat(Folder.File("server.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds a password";

    // A typed text that is no entry writes no REQ_AUTH line.
    Dialog->ComboBox1->setEditText("maybe");
    Dialog->Button3->click();
    EXPECT_EQ(Folder.Read("server.conf").find("REQ_AUTH"), std::string::npos);
}

TEST_F(ConfigDialogTest, FailedSaveRaisesAndDoesNotConfirm) {
    TForm1 dialog(Folder.File("missing-folder"));
    QStringList messages;
    dialog.ShowMessage = [&](QWidget*, const QString& text) { messages << text; };
    dialog.Edit4->setText(Folder.QPath());
    EXPECT_THROW(dialog.Button3Click(), EInOutError);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ConfigDialogTest, PhpBrowseTakesTheInterpreterOfTheChosenFolder) {
    const std::string php = Folder.File("php");
    std::filesystem::create_directory(php);
    Answer = QString::fromStdString(php);

    Dialog->Button1->click();
    EXPECT_EQ(Messages, QStringList{"Sorry PHP.EXE not found in this folder"});
    EXPECT_EQ(Dialog->Edit1->text(), "/usr/bin/php-cgi") << "nothing changes";
    EXPECT_EQ(Titles, QStringList{"Select the path to PHP.EXE"});
    EXPECT_EQ(Starts, QStringList{Folder.QPath()});

    Folder.Write("php/php.exe", "");
    std::filesystem::permissions(php + "/php.exe", std::filesystem::perms::owner_all);
    Dialog->Button1->click();
    EXPECT_EQ(Dialog->Edit1->text(), Answer + "/php.exe");
    EXPECT_EQ(Dialog->PHPIniFolder(), php);

    Folder.Write("php/php-cgi", "");
    std::filesystem::permissions(php + "/php-cgi", std::filesystem::perms::owner_all);
    Dialog->Button1->click();
    EXPECT_EQ(Dialog->Edit1->text(), Answer + "/php-cgi") << "php-cgi wins when both are there";

    Dialog->Edit4->setText(Folder.QPath());
    Dialog->Button3->click();
    EXPECT_NE(Folder.Read("server.conf").find("PHP_INI=" + php + "\r\n"), std::string::npos);

    Answer.clear();
    Dialog->Edit1->setText("kept");
    Dialog->Button1->click();
    EXPECT_EQ(Dialog->Edit1->text(), "kept") << "a cancel changes nothing";
}

TEST_F(ConfigDialogTest, RootBrowseSetsTheRootBox) {
    Answer = "/srv/web";
    Dialog->Button2->click();
    EXPECT_EQ(Dialog->Edit4->text(), "/srv/web");
    EXPECT_EQ(Titles, QStringList{"Select the path to Server Root"});

    Answer.clear();
    Dialog->Button2->click();
    EXPECT_EQ(Dialog->Edit4->text(), "/srv/web");
}

TEST_F(ConfigDialogTest, SaveKeepsAPhpIniTheFileAlreadyHolds) {
    Folder.Write("server.conf", "[CONFIG]\r\nPHP_INI=/etc/php/8.2/cgi\r\n");
    Dialog->show();
    Dialog->Button3->click();
    EXPECT_NE(Folder.Read("server.conf").find("PHP_INI=/etc/php/8.2/cgi\r\n"), std::string::npos);
}

TEST_F(ConfigDialogTest, PhpWorkerAndFastCGIRowsAreShownAndSaved) {
    Folder.Write("server.conf", "[CONFIG]\r\nPHP_WORKERS=3\r\nPHP_FASTCGI=unix:/run/fpm.sock\r\n");
    Dialog->show();
    EXPECT_EQ(Dialog->findChild<QLabel*>("lbPHPWorkers")->text(), "PHP workers");
    EXPECT_EQ(Dialog->findChild<QLabel*>("lbPHPFastCGI")->text(), "FastCGI server");
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("edPHPWorkers")->text(), "3");
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("edPHPFastCGI")->text(), "unix:/run/fpm.sock");
    Dialog->edPHPWorkers->setText("8");
    Dialog->edPHPFastCGI->clear();
    Dialog->Button3->click();
    const std::string saved = Folder.Read("server.conf");
    EXPECT_NE(saved.find("\r\nPHP_WORKERS=8\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("PHP_FASTCGI"), std::string::npos) << saved;
}

// Catching reaches an external FastCGI server only through PHP values it may
// not take: the dialog says so while one is named, and only then.
TEST_F(ConfigDialogTest, TheMailBoxSaysWhatCatchingNeedsOfAnExternalFastCGIServer) {
    Folder.Write("server.conf", "[CONFIG]\r\nMAIL_CATCH=1\r\nPHP_FASTCGI=127.0.0.1:9000\r\n");
    Dialog->show();
    auto* sentence = Dialog->findChild<QLabel*>("lbMailCatchFastCGI");
    ASSERT_NE(sentence, nullptr);
    EXPECT_TRUE(sentence->isVisible());
    EXPECT_TRUE(sentence->text().contains("php-fpm does")) << sentence->text().toStdString();
    EXPECT_TRUE(sentence->text().contains("php-cgi started as a FastCGI server takes none"));
    Dialog->edPHPFastCGI->clear();
    EXPECT_FALSE(sentence->isVisible());
    Dialog->edPHPFastCGI->setText("unix:/run/php/php8.2-fpm.sock");
    EXPECT_TRUE(sentence->isVisible());

    Folder.Write("server.conf", "[CONFIG]\r\nMAIL_CATCH=1\r\n");
    Dialog->hide();
    Dialog->show();
    EXPECT_FALSE(sentence->isVisible());
}

TEST_F(ConfigDialogTest, RefusesWhatCannotWorkMarksTheFieldAndWritesNothing) {
    const std::string old = "[CONFIG]\r\nPORT=8080\r\n; mine\r\n";
    Folder.Write("server.conf", old);
    Folder.Write("plain.txt", "not a program");
    int saved = 0;
    QObject::connect(Dialog.get(), &TForm1::Saved, [&] { ++saved; });
    Dialog->show();
    struct Case {
        const char* field;
        QString text;
        const char* reason;  // a part of the mark's text
    };
    const Case kCases[] = {
        {"Edit3", "99999", "1 to 65535"},
        {"Edit3", "abc", "in digits"},
        {"Edit3", "0", "1 to 65535"},
        {"Edit3", "", "in digits"},
        {"Edit3", "+80", "in digits"},
        {"Edit4", Folder.QPath() + "/nowhere", "no such folder"},
        {"Edit1", Folder.QPath() + "/plain.txt", "may not be run"},
        {"Edit1", "/no/php-cgi", "no such file"},
        {"edPHPWorkers", "257", "0 to 256"},
        {"edPHPWorkers", "-5", "0 to 256"},
        {"edPHPWorkers", "abc", "0 to 256"},
        {"edPHPFastCGI", "unix:relative.sock", "absolute"},
        {"edPHPFastCGI", "::1:9000", "brackets"},
        {"edPHPFastCGI", "localhost", "HOST:PORT"},
        {"edScriptTimeout", "0", "1 to 3600"},
        {"edScriptTimeout", "3601", "1 to 3600"},
        {"edFallback", "index.php", "beginning with"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text.toStdString());
        Dialog->hide();
        Dialog->show();
        auto* field = Dialog->findChild<QLineEdit*>(c.field);
        ASSERT_NE(field, nullptr);
        field->setText(c.text);
        Dialog->Button3->click();
        EXPECT_EQ(Folder.Read("server.conf"), old) << "Save writes nothing";
        QLabel* mark = Dialog->ProblemLabel(field);
        ASSERT_NE(mark, nullptr);
        EXPECT_FALSE(mark->isHidden());
        EXPECT_TRUE(mark->text().contains(QLatin1String(c.reason))) << mark->text().toStdString();
        EXPECT_TRUE(Messages.isEmpty());
        EXPECT_EQ(saved, 0);
    }
    // Values that can work pass, and the marks go.
    Dialog->hide();
    Dialog->show();
    Dialog->Edit1->clear();  // .php then served as a file
    Dialog->edPHPFastCGI->setText("[::1]:9000");
    Dialog->Edit3->setText("65535");
    Dialog->Button3->click();
    EXPECT_TRUE(Dialog->ProblemLabel(Dialog->Edit3)->isHidden());
    EXPECT_EQ(Messages, QStringList{"Config was save"});
    EXPECT_EQ(saved, 1);
    const std::string written = Folder.Read("server.conf");
    EXPECT_NE(written.find("PORT=65535\r\n; mine\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("PHP_FASTCGI=[::1]:9000\r\n"), std::string::npos) << written;
}

TEST_F(ConfigDialogTest, ANumberTheServerCannotUseIsShownReplacedAndSaid) {
    Folder.Write("server.conf", "[CONFIG]\r\nPORT=99999\r\nPHP_WORKERS=abc\r\nREQ_AUTH=2\r\n");
    Dialog->show();
    EXPECT_EQ(Dialog->Edit3->text(), QString::number(DefaultServerPort()));
    EXPECT_EQ(Dialog->ProblemLabel(Dialog->Edit3)->text(),
              "server.conf holds \"99999\", not a whole number from 0 to 65535; shown is the "
              "value the server takes instead");
    EXPECT_FALSE(Dialog->ProblemLabel(Dialog->edPHPWorkers)->isHidden());
    EXPECT_EQ(Dialog->edPHPWorkers->text(), "0");
    EXPECT_EQ(Dialog->ComboBox1->currentText(), "yes") << "2 is a switch's true, as read";
    // Saving writes what is shown, and the marks go.
    Dialog->Button3->click();
    EXPECT_TRUE(Dialog->ProblemLabel(Dialog->Edit3)->isHidden());
    EXPECT_NE(Folder.Read("server.conf").find("PORT=" + std::to_string(DefaultServerPort())),
              std::string::npos);
}

TEST_F(ConfigDialogTest, ApplicationBoxBringsTheModesValuesAndWritesOnlyWhatDiffers) {
    Dialog->show();
    EXPECT_EQ(Dialog->cbApplication->text(), "PHP application");
    EXPECT_EQ(Dialog->edScriptTimeout->text(), "5");
    Dialog->cbApplication->setChecked(true);
    EXPECT_EQ(Dialog->edScriptTimeout->text(), "60");
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("edIndex")->text(), "index.php index.html index.htm");
    EXPECT_TRUE(Dialog->findChild<QCheckBox*>("cbFolderRedirect")->isChecked());
    // A value of the user's own stays when the box moves.
    Dialog->edScriptTimeout->setText("120");
    Dialog->Button3->click();
    std::string written = Folder.Read("server.conf");
    EXPECT_TRUE(written.ends_with("REQ_AUTH=0\r\nAPPLICATION=1\r\nSCRIPT_TIMEOUT=120\r\n"))
        << written;
    Dialog->cbApplication->setChecked(false);
    EXPECT_EQ(Dialog->edScriptTimeout->text(), "120");
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("edIndex")->text(), "index.html");
    Dialog->edScriptTimeout->setText("5");
    Dialog->Button3->click();
    written = Folder.Read("server.conf");
    EXPECT_TRUE(written.ends_with("REQ_AUTH=0\r\n")) << written;
}

TEST_F(ConfigDialogTest, CancelClosesWithoutWriting) {
    Dialog->show();
    Dialog->Button4->click();
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_FALSE(std::filesystem::exists(Folder.File("server.conf")));
}

}  // namespace

TEST_F(ConfigDialogTest, TheXdebugBoxNeedsPhpXdebugForTheInterpreterInItsBox) {
    auto* box = Dialog->findChild<QCheckBox*>("cbXdebug");
    ASSERT_NE(box, nullptr);
    // An interpreter whose extension folder holds no xdebug.so.
    const std::string bare = Folder.File("php-cgi");
    Folder.Write("php-cgi", "#!/bin/sh\nprintf 'veskara-php-build\\n\\n/nonexistent\\n'\n");
    std::filesystem::permissions(bare, std::filesystem::perms::owner_all);
    Dialog->Edit1->setText(QString::fromStdString(bare));
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->text().endsWith("Needs the php-xdebug package")) << box->text().toStdString();
    Dialog->Edit1->setText(QString::fromStdString(Folder.File("no-such-php")));
    EXPECT_FALSE(box->isEnabled());

    const std::string machine = "/usr/bin/php-cgi";
    if (access(machine.c_str(), X_OK) != 0 ||
        XdebugExtensionOf(AskPhpBuild(machine, 20000)).empty())
        GTEST_SKIP() << "php-xdebug is not installed for " << machine;
    Dialog->Edit1->setText(QString::fromStdString(machine));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->text().contains("Needs"));
}
