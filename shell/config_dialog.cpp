#include "shell/config_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShowEvent>
#include <QVBoxLayout>
#include <variant>

#include "cgi/php_scan_folder.h"
#include "engine/base/exceptions.h"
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

    const TServerSettings defaults = DefaultDialogSettings(FProgramFolder);
    // The described boxes on the left, the further keys' rows beside them, so
    // that the dialog stays lower than a screen as keys are added.
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* grid = new QGridLayout;
    auto* keys = new QGridLayout;
    columns->addLayout(grid);
    columns->addSpacing(16);
    columns->addLayout(keys);
    outer->addLayout(columns);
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
        AddProblemLabel(grid, row, edit);
    };
    addBox(Label1, "Label1", QStringLiteral("Path to PHP.EXE"), Edit1, "Edit1",
           ToQt(defaults.PHPExePath), &Button1, "Button1");
    addBox(Label2, "Label2", QStringLiteral("Your E-MAIL"), Edit2, "Edit2",
           ToQt(defaults.ServerAdmin), nullptr, nullptr);
    addBox(Label3, "Label3", QStringLiteral("Server Port (normal 80)"), Edit3, "Edit3",
           QString::number(defaults.Port), nullptr, nullptr);
    addBox(Label4, "Label4", QStringLiteral("ROOT Folder "), Edit4, "Edit4", QString(), &Button2,
           "Button2");
    addBox(Label5, "Label5", QStringLiteral("Admin USER"), Edit5, "Edit5",
           ToQt(defaults.RequiredUser), nullptr, nullptr);
    addBox(Label6, "Label6", QStringLiteral("Admin Password"), Edit6, "Edit6",
           ToQt(defaults.RequiredPassword), nullptr, nullptr);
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
    grid->setRowStretch(row, 1);
    int keyRow = 0;
    AddKeyRows(keys, keyRow);
    keys->setRowStretch(keyRow, 1);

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
    outer->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::AddKeyRows(QGridLayout* grid, int& row) {
    const TServerSettings defaults = DefaultServerSettings(FProgramFolder);
    for (const TSettingKey& key : ServerSettingKeys()) {
        if (key.Label == nullptr) continue;
        const QString name = QLatin1String(key.Control);
        QWidget* control = nullptr;
        if (key.IsSwitch()) {
            auto* box = new QCheckBox(QString::fromUtf8(key.Label), this);
            box->setChecked(key.Text(defaults) == "1");
            control = box;
            grid->addWidget(box, row++, 0, 1, 2);
        } else {
            auto* label = new QLabel(QString::fromUtf8(key.Label), this);
            // edName's label is lbName.
            label->setObjectName(QStringLiteral("lb") + name.mid(2));
            auto* edit = new QLineEdit(ToQt(key.Text(defaults)), this);
            edit->setMinimumWidth(260);
            label->setBuddy(edit);
            control = edit;
            grid->addWidget(label, row++, 0, 1, 2);
            grid->addWidget(edit, row++, 0);
        }
        control->setObjectName(name);
        AddProblemLabel(grid, row, control);
        FKeyControls[key.Name] = control;
        if (std::string(key.Name) == "MAIL_CATCH") {
            lbMailCatchFastCGI = new QLabel(
                QStringLiteral("PHP_FASTCGI is set: mail is caught there only if that FastCGI "
                               "server takes PHP values with each request, as php-fpm does. A "
                               "php-cgi started as a FastCGI server takes none and hands its mail "
                               "to the system's sendmail."),
                this);
            lbMailCatchFastCGI->setObjectName(QStringLiteral("lbMailCatchFastCGI"));
            lbMailCatchFastCGI->setWordWrap(true);
            lbMailCatchFastCGI->setTextFormat(Qt::PlainText);
            lbMailCatchFastCGI->hide();
            grid->addWidget(lbMailCatchFastCGI, row++, 0, 1, 2);
        }
    }
    edPHPWorkers = qobject_cast<QLineEdit*>(KeyControl("PHP_WORKERS"));
    edPHPFastCGI = qobject_cast<QLineEdit*>(KeyControl("PHP_FASTCGI"));
    cbApplication = qobject_cast<QCheckBox*>(KeyControl("APPLICATION"));
    edScriptTimeout = qobject_cast<QLineEdit*>(KeyControl("SCRIPT_TIMEOUT"));
    connect(cbApplication, &QCheckBox::toggled, this, &TForm1::ApplicationToggled);
    // Said while an external server is named, whether or not the box is on:
    // it is the reason to switch the box on or not.
    connect(edPHPFastCGI, &QLineEdit::textChanged, this, [this](const QString& text) {
        lbMailCatchFastCGI->setVisible(!text.trimmed().isEmpty());
    });
    cbXdebug = qobject_cast<QCheckBox*>(KeyControl("XDEBUG"));
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::UpdateXdebugBox);
    UpdateXdebugBox();
}

void TForm1::UpdateXdebugBox() {
    const std::string interpreter = FromQt(Edit1->text());
    if (cbXdebug == nullptr || interpreter == FXdebugAskedOf) return;
    FXdebugAskedOf = interpreter;
    // Asked of the interpreter itself (its extension folder), once per path
    // typed or chosen; a path that is no program is not run.
    const bool installed =
        IsExecutableFile(interpreter) && !XdebugExtensionOf(AskPhpBuild(interpreter, 2000)).empty();
    const TSettingKey* key = nullptr;
    for (const TSettingKey& k : ServerSettingKeys())
        if (std::string_view(k.Name) == "XDEBUG") key = &k;
    cbXdebug->setEnabled(installed);
    cbXdebug->setText(installed
                          ? QString::fromUtf8(key->Label)
                          : QStringLiteral("Debug PHP with Xdebug: Needs the php-xdebug package"));
    cbXdebug->setToolTip(installed ? QString()
                                   : QStringLiteral("Install Debian's php-xdebug package for ") +
                                         Edit1->text() + QStringLiteral(" to debug PHP requests."));
}

QLabel* TForm1::AddProblemLabel(QGridLayout* grid, int& row, QWidget* field) {
    auto* label = new QLabel(this);
    label->setObjectName(field->objectName() + QStringLiteral("Problem"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette warning = label->palette();
    warning.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    label->setPalette(warning);
    label->hide();
    grid->addWidget(label, row++, 0, 1, 2);
    FProblems[field] = label;
    return label;
}

QWidget* TForm1::KeyControl(const std::string& keyName) const {
    const auto found = FKeyControls.find(keyName);
    return found == FKeyControls.end() ? nullptr : found->second;
}

QLabel* TForm1::ProblemLabel(QWidget* field) const {
    const auto found = FProblems.find(field);
    return found == FProblems.end() ? nullptr : found->second;
}

bool TForm1::MarkField(QWidget* field, const std::string& problem) {
    QLabel* label = ProblemLabel(field);
    label->setText(ToQt(problem));
    label->setVisible(!problem.empty());
    field->setStyleSheet(problem.empty() ? QString()
                                         : QStringLiteral("border: 2px solid #a01010;"));
    field->setToolTip(ToQt(problem));
    return problem.empty();
}

namespace {

QString KeyControlText(QWidget* control) {
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return qobject_cast<QLineEdit*>(control)->text();
}

void SetKeyControlText(QWidget* control, const QString& text) {
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        box->setChecked(text == QStringLiteral("1"));
    } else {
        qobject_cast<QLineEdit*>(control)->setText(text);
    }
}

}  // namespace

void TForm1::ApplicationToggled(bool on) {
    for (const TSettingKey& key : ServerSettingKeys()) {
        QWidget* control = KeyControl(key.Name);
        if (control == nullptr || key.ModeValue == nullptr) continue;
        // A value the user chose stays; one that only followed the mode moves.
        if (KeyControlText(control) == ToQt(ImpliedValue(key, !on))) {
            SetKeyControlText(control, ToQt(ImpliedValue(key, on)));
        }
    }
}

std::string TForm1::ConfigFilePath() const {
    return ServerConfigPath(ConfigFolder.empty() ? FProgramFolder : ConfigFolder);
}

void TForm1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TForm1::FormShow() {
    for (const auto& [field, label] : FProblems) {
        MarkField(field, std::string());
    }
    const std::string path = ConfigFilePath();
    if (!FileExists(path)) {
        Edit4->setText(ToQt(DefaultWebRoot(FProgramFolder)));
        return;
    }
    const TServerSettings config =
        ReadServerSettingsFile(path, FProgramFolder, TSettingsReader::Dialog);
    Edit1->setText(ToQt(config.PHPExePath));
    Edit2->setText(ToQt(config.ServerAdmin));
    Edit3->setText(QString::number(config.Port));
    Edit4->setText(ToQt(config.Root));
    Edit5->setText(ToQt(config.RequiredUser));
    Edit6->setText(ToQt(config.RequiredPassword));
    ComboBox1->setCurrentIndex(config.RequireAuthentication ? 1 : 0);
    // The box first, so that its toggle does not move the values set after it.
    cbApplication->setChecked(config.Application);
    for (const TSettingKey& key : ServerSettingKeys()) {
        if (QWidget* control = KeyControl(key.Name)) {
            SetKeyControlText(control, ToQt(key.Text(config)));
        }
    }
    // A number the file holds but the server cannot use was replaced by the
    // reader; the field says so rather than showing the replacement silently.
    TConfigIni ini;
    ini.LoadFromFile(path);
    for (const TSettingKey& key : ServerSettingKeys()) {
        QWidget* field = std::string_view(key.Name) == "PORT" ? Edit3 : KeyControl(key.Name);
        std::string held;
        if (field == nullptr || key.IsText() || !ini.FindValue("CONFIG", key.Name, held) ||
            held.empty()) {
            continue;
        }
        if (const std::string problem = FileValueProblem(key, held); !problem.empty()) {
            MarkField(field, "server.conf holds \"" + held + "\", " + problem +
                                 "; shown is the value the server takes instead");
        }
    }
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
    const std::string path = ConfigFilePath();
    // What the dialog has no field for (PHP_INI, keys of later versions) stays
    // as the file has it.
    TServerSettings config = ReadServerSettingsFile(path, FProgramFolder, TSettingsReader::Dialog);
    bool valid = true;
    if (!FPHPIniFolder.empty()) {
        config.PHPIniPath = FPHPIniFolder;
    }
    auto check = [&](QWidget* field, const char* keyName, const std::string& text,
                     std::string problem = std::string()) {
        const TSettingKey& key = *FindSettingKey(keyName);
        if (problem.empty()) {
            problem = SettingValueProblem(key, text);
        }
        if (!MarkField(field, problem)) {
            valid = false;
            return;
        }
        SetSettingText(key, text, config);
    };
    const std::string port = FromQt(Edit3->text());
    check(Edit1, "PHP_EXE", FromQt(Edit1->text()));
    check(Edit2, "SERVER_ADMIN", FromQt(Edit2->text()));
    // 0 would let the system pick a port no browser could know.
    const bool portWorks =
        port != "0" && SettingValueProblem(*FindSettingKey("PORT"), port).empty();
    check(Edit3, "PORT", port, portWorks ? "" : "a port from 1 to 65535, in digits");
    check(Edit4, "ROOT", FromQt(Edit4->text()), RootFolderProblem(FromQt(Edit4->text())));
    check(Edit5, "AUTH_USER", FromQt(Edit5->text()));
    check(Edit6, "AUTH_PASSWORD", FromQt(Edit6->text()));
    for (const auto& [name, control] : FKeyControls) {
        check(control, name.c_str(), FromQt(KeyControlText(control)));
    }
    if (!valid) {
        return;
    }
    // A typed text that is no entry selects none of them: no REQ_AUTH line.
    const int authentication =
        ComboBox1->findText(ComboBox1->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    config.RequireAuthentication = authentication == 1;
    std::vector<std::string> leftOut;
    if (authentication < 0) {
        leftOut.push_back("REQ_AUTH");
    }
    WriteServerConfigFile(path, config, leftOut);
    ShowMessage(this, QStringLiteral("Config was save"));
    emit Saved();
}

void TForm1::Button4Click() {
    reject();
}
