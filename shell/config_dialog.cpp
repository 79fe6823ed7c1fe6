#include "shell/config_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShowEvent>

#include "engine/platform/file_system.h"
#include "server/program_folder.h"
#include "server/server_config.h"

#ifndef VESKARA_DEFAULT_PASSWORD
#define VESKARA_DEFAULT_PASSWORD ""
#endif

namespace {

QString ToQt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

TForm1::TForm1(const std::string& programFolder, QWidget* parent)
    : QDialog(parent), FProgramFolder(programFolder.empty() ? ::ProgramFolder() : programFolder) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Config internal Server"));
    SelectFolder = [](QWidget* owner, const QString& title, const QString& startFolder) {
        return QFileDialog::getExistingDirectory(owner, title, startFolder,
                                                 QFileDialog::ShowDirsOnly);
    };
    ShowMessage = [](QWidget* owner, const QString& text) {
        QMessageBox::information(owner, QStringLiteral("Config internal Server"), text);
    };

    auto* grid = new QGridLayout(this);
    int row = 0;
    auto addBox = [&](QLabel*& label, const char* labelName, const QString& labelText,
                      QLineEdit*& edit, const char* editName, const QString& start,
                      QPushButton** browse, const char* browseName) {
        label = new QLabel(labelText, this);
        label->setObjectName(QLatin1String(labelName));
        edit = new QLineEdit(start, this);
        edit->setObjectName(QLatin1String(editName));
        edit->setMinimumWidth(260);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0, 1, 2);
        ++row;
        grid->addWidget(edit, row, 0);
        if (browse != nullptr) {
            *browse = new QPushButton(QStringLiteral("..."), this);
            (*browse)->setObjectName(QLatin1String(browseName));
            (*browse)->setAutoDefault(false);
            (*browse)->setFixedWidth(32);
            grid->addWidget(*browse, row, 1);
        }
        ++row;
    };
    addBox(Label1, "Label1", QStringLiteral("Path to PHP.EXE"), Edit1, "Edit1",
           QStringLiteral("/usr/bin/php-cgi"), &Button1, "Button1");
    addBox(Label2, "Label2", QStringLiteral("Your E-MAIL"), Edit2, "Edit2",
           QStringLiteral("admin@localhost"), nullptr, nullptr);
    addBox(Label3, "Label3", QStringLiteral("Server Port (normal 80)"), Edit3, "Edit3",
           QString::number(DefaultServerPort()), nullptr, nullptr);
    addBox(Label4, "Label4", QStringLiteral("ROOT Folder "), Edit4, "Edit4", QString(), &Button2,
           "Button2");
    addBox(Label5, "Label5", QStringLiteral("Admin USER"), Edit5, "Edit5", QStringLiteral("admin"),
           nullptr, nullptr);
    addBox(Label6, "Label6", QStringLiteral("Admin Password"), Edit6, "Edit6",
           QString::fromUtf8(VESKARA_DEFAULT_PASSWORD), nullptr, nullptr);
    Edit6->setEchoMode(QLineEdit::Password);

    Label7 = new QLabel(QStringLiteral("Authentication required"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    grid->addWidget(Label7, row++, 0, 1, 2);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("no"), QStringLiteral("yes")});
    ComboBox1->setCurrentIndex(0);
    Label7->setBuddy(ComboBox1);
    grid->addWidget(ComboBox1, row++, 0);
    addBox(Label8, "Label8", QStringLiteral("PHP workers"), edPHPWorkers, "edPHPWorkers",
           QStringLiteral("0"), nullptr, nullptr);
    addBox(Label9, "Label9", QStringLiteral("FastCGI server"), edPHPFastCGI, "edPHPFastCGI",
           QString(), nullptr, nullptr);

    auto* buttons = new QHBoxLayout;
    Button3 = new QPushButton(QStringLiteral("Save config"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setAutoDefault(false);
    Button4 = new QPushButton(QStringLiteral("Cancel"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    grid->addLayout(buttons, row, 0, 1, 2);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TForm1::FormShow() {
    bool fileExists = false;
    const std::string configFolder = ConfigFolder.empty() ? FProgramFolder : ConfigFolder;
    const TDialogConfig config =
        ReadDialogConfigFile(ServerConfigPath(configFolder), FProgramFolder, fileExists);
    if (!fileExists) {
        Edit4->setText(ToQt(DefaultWebRoot(FProgramFolder)));
        return;
    }
    Edit1->setText(ToQt(config.PHPExePath));
    Edit2->setText(ToQt(config.ServerAdmin));
    Edit3->setText(QString::number(config.Port));
    Edit4->setText(ToQt(config.Root));
    Edit5->setText(ToQt(config.User));
    Edit6->setText(ToQt(config.Password));
    ComboBox1->setCurrentIndex(config.RequireAuthentication ? 1 : 0);
    edPHPWorkers->setText(QString::number(config.PHPWorkers));
    edPHPFastCGI->setText(ToQt(config.PHPFastCGI));
}

void TForm1::Button1Click() {
    const QString folder =
        SelectFolder(this, QStringLiteral("Select the path to PHP.EXE"), ToQt(FProgramFolder));
    if (folder.isEmpty()) {
        return;
    }
    const std::string chosen = FromQt(folder);
    // On this system the CGI interpreter is php-cgi; a Windows-style php.exe
    // is taken as well when it is the only one there.
    std::string interpreter;
    if (FileExists(PathInFolder(chosen, "php-cgi"))) {
        interpreter = PathInFolder(chosen, "php-cgi");
    } else if (FileExists(PathInFolder(chosen, "php.exe"))) {
        interpreter = PathInFolder(chosen, "php.exe");
    } else {
        ShowMessage(this, QStringLiteral("Sorry PHP.EXE not found in this folder"));
        return;
    }
    Edit1->setText(ToQt(interpreter));
    FPHPIniFolder = chosen;
}

void TForm1::Button2Click() {
    const QString folder =
        SelectFolder(this, QStringLiteral("Select the path to Server Root"), ToQt(FProgramFolder));
    if (!folder.isEmpty()) {
        Edit4->setText(folder);
    }
}

void TForm1::Button3Click() {
    TConfigToWrite config;
    config.PHPIniFolder = FPHPIniFolder;
    config.PHPExePath = FromQt(Edit1->text());
    config.ServerAdmin = FromQt(Edit2->text());
    config.PortText = FromQt(Edit3->text());
    config.Root = FromQt(Edit4->text());
    config.User = FromQt(Edit5->text());
    config.Password = FromQt(Edit6->text());
    // A typed text that is no entry selects none of them.
    config.AuthenticationIndex =
        ComboBox1->findText(ComboBox1->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    config.PHPWorkersText = FromQt(edPHPWorkers->text());
    config.PHPFastCGI = FromQt(edPHPFastCGI->text());
    WriteServerConfig(ConfigFolder.empty() ? FProgramFolder : ConfigFolder, config);
    ShowMessage(this, QStringLiteral("Config was save"));
}

void TForm1::Button4Click() {
    reject();
}
