#pragma once

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <cstdint>

// The system description of the About box from uname()'s fields: the name,
// "M.m.b" of the release, and the version text in the place of a service pack.
QString OSDescription(const QString& sysname, const QString& release, const QString& version);
// The running system's description.
QString SystemOSDescription();

// Kilobytes with the locale's digit groups, then " KB".
QString FormatPhysMem(uint64_t kilobytes, const QLocale& locale);

// Follows the system colours: white becomes the highlight of buttons, silver
// their face, gray their shadow and black their text.
QImage RecolourToSystem(const QImage& image, const QPalette& palette);

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* SKUName = nullptr;
    QLabel* Copyright = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* OS = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* PhysMem = nullptr;
    QPushButton* OKButton = nullptr;

  private:
    void FormCreate();
    // The fixed size: the usual client area, or more when the texts need it.
    void FitToTexts();
};
