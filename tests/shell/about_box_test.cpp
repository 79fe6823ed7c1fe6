#include "shell/about_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTest>

#include "tests/shell/support/qt_application.h"

namespace {

TEST(AboutBoxTest, SystemDescriptionFollowsTheBuildFormat) {
    struct Case {
        const char* name;
        const char* sysname;
        const char* release;
        const char* version;
        const char* expected;
    };
    const Case cases[] = {
        {"with version text", "Linux", "6.1.76-1-amd64", "#1 SMP Debian",
         "Linux 6.1 (Build 76: #1 SMP Debian)"},
        {"without version text", "Linux", "5.10.0", "", "Linux 5.10 (Build 0)"},
        {"short release", "Linux", "6", "v", "Linux 6.0 (Build 0: v)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OSDescription(c.sysname, c.release, c.version), QString(c.expected));
    }
}

TEST(AboutBoxTest, MemoryIsShownInGroupedKilobytes) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(FormatPhysMem(16318464, english), "16,318,464 KB");
    EXPECT_EQ(FormatPhysMem(999, english), "999 KB");
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(FormatPhysMem(1048576, german), "1.048.576 KB");
    // The C locale leaves groups out by default; the box still groups.
    EXPECT_EQ(FormatPhysMem(1048576, QLocale::c()), "1,048,576 KB");
}

TEST(AboutBoxTest, RecolouredLogoFollowsTheButtonColours) {
    QImage logo(5, 1, QImage::Format_ARGB32);
    logo.setPixel(0, 0, qRgb(255, 255, 255));
    logo.setPixel(1, 0, qRgb(192, 192, 192));
    logo.setPixel(2, 0, qRgb(128, 128, 128));
    logo.setPixel(3, 0, qRgb(0, 0, 0));
    logo.setPixel(4, 0, qRgb(10, 20, 30));
    QPalette palette;
    palette.setColor(QPalette::Light, QColor(1, 1, 1));
    palette.setColor(QPalette::Button, QColor(2, 2, 2));
    palette.setColor(QPalette::Dark, QColor(3, 3, 3));
    palette.setColor(QPalette::ButtonText, QColor(4, 4, 4));

    const QImage result = RecolourToSystem(logo, palette);

    EXPECT_EQ(result.pixel(0, 0), qRgb(1, 1, 1));
    EXPECT_EQ(result.pixel(1, 0), qRgb(2, 2, 2));
    EXPECT_EQ(result.pixel(2, 0), qRgb(3, 3, 3));
    EXPECT_EQ(result.pixel(3, 0), qRgb(4, 4, 4));
    EXPECT_EQ(result.pixel(4, 0), qRgb(10, 20, 30)) << "other colours stay";
}

TEST(AboutBoxTest, BoxShowsItsTextsInAFixedClientArea) {
    TAboutBox box;
    EXPECT_EQ(box.size(), QSize(342, 258));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(box.windowTitle(), "About Veskara");
    EXPECT_EQ(box.findChild<QLabel*>("SKUName")->text(), "For test your own scripts");
    EXPECT_EQ(box.findChild<QLabel*>("Label3")->text(), "Memory Available to Windows:");
    EXPECT_EQ(box.findChild<QLabel*>("OS")->text(), SystemOSDescription());
    EXPECT_TRUE(box.findChild<QLabel*>("OS")->text().contains("(Build "));
    auto* physMem = box.findChild<QLabel*>("PhysMem");
    EXPECT_TRUE(physMem->text().endsWith(" KB"));
    EXPECT_NE(physMem->text(), " KB");
    EXPECT_TRUE(physMem->alignment() & Qt::AlignRight);
    auto* ok = box.findChild<QPushButton*>("OKButton");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(box.findChild<QLabel*>("Image1")->pixmap().isNull());
    EXPECT_NE(box.findChild<QLabel*>("Image2")->pixmap().toImage(),
              box.findChild<QLabel*>("Image1")->pixmap().toImage());
    EXPECT_NE(box.findChild<QFrame*>("Bevel1"), nullptr);

    box.show();
    ok->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(AboutBoxTest, EscapeClosesTheBoxLikeOK) {
    TAboutBox box;
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBoxTest, TextsFitAtTheUsualAndALargerFontSize) {
    const QFont usual = QApplication::font();
    for (double scale : {1.0, 1.75}) {
        SCOPED_TRACE(scale);
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        TAboutBox box;
        box.show();
        QApplication::processEvents();
        if (scale == 1.0) {
            EXPECT_EQ(box.size(), QSize(342, 258));
        }
        for (QLabel* label : box.findChildren<QLabel*>()) {
            if (label->text().isEmpty()) {
                continue;
            }
            SCOPED_TRACE(label->objectName().toStdString());
            const QRect inBox(label->mapTo(&box, QPoint(0, 0)), label->size());
            EXPECT_TRUE(box.rect().contains(inBox));
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            } else {
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
                EXPECT_GE(label->height(), label->fontMetrics().height());
            }
        }
    }
    QApplication::setFont(usual);
}

}  // namespace
