#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <map>
#include <string>

struct TSettingKey;

// The configuration dialog: shows server.conf and writes it on Save, keeping
// the file's other lines. A value that cannot work is marked with its reason
// under its field, and then nothing is written.
class TForm1 : public QDialog {
    Q_OBJECT
  public:
    // programFolder holds server.conf and the default web root; empty means
    // the folder of the running program.
    explicit TForm1(const std::string& programFolder = std::string(), QWidget* parent = nullptr);

    // The folder picker (title, start folder; an empty answer is a cancel)
    // and the message box, replaceable so that tests can answer them.
    std::function<QString(QWidget* owner, const QString& title, const QString& startFolder)>
        SelectFolder;
    std::function<void(QWidget* owner, const QString& text)> ShowMessage;

    const std::string& ProgramFolder() const { return FProgramFolder; }
    // The folder whose server.conf is shown and saved; empty means the
    // program's folder. An installed program keeps its settings apart from
    // its web root.
    std::string ConfigFolder;
    // The folder that holds the PHP interpreter, set by the PHP browse button.
    const std::string& PHPIniFolder() const { return FPHPIniFolder; }

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    // The rows of the keys beyond the boxes above, one per key, in the keys'
    // order, named by the key's Control.
    QLineEdit* edPHPWorkers = nullptr;
    QLineEdit* edPHPFastCGI = nullptr;
    QCheckBox* cbApplication = nullptr;
    QLineEdit* edScriptTimeout = nullptr;
    QCheckBox* cbXdebug = nullptr;
    // Beside the MAIL_CATCH box while PHP_FASTCGI names a server: whether
    // catching reaches it.
    QLabel* lbMailCatchFastCGI = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;

    // The text box or box of a key's row (nullptr for none), and the label
    // under a field that says why its value was refused (hidden while none is).
    QWidget* KeyControl(const std::string& keyName) const;
    QLabel* ProblemLabel(QWidget* field) const;

  signals:
    // After Save has written the file.
    void Saved();

  public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void AddKeyRows(class QGridLayout* grid, int& row);
    QLabel* AddProblemLabel(class QGridLayout* grid, int& row, QWidget* field);
    // Marks the field with the reason, or clears the mark for "".
    bool MarkField(QWidget* field, const std::string& problem);
    // The application box moved: rows still showing the mode's value (or the
    // default) follow it.
    void ApplicationToggled(bool on);
    // The Xdebug box can be switched on only where the interpreter in Edit1
    // has php-xdebug; else it says which package brings it.
    void UpdateXdebugBox();
    std::string ConfigFilePath() const;

    std::map<std::string, QWidget*> FKeyControls;
    std::map<QWidget*, QLabel*> FProblems;
    std::string FProgramFolder;
    std::string FPHPIniFolder;
    std::string FXdebugAskedOf;  // the interpreter the box was last set for
};
