#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "shell/config_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"
#include "tests/shell/support/qt_application.h"

namespace {

// How many different colours a picture of a widget holds: a blank one has one.
int ColourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

TEST(ProgramStartTest, MainWindowIsShownAndDrawsItsToolBar) {
    TTempFolder folder;
    TMainForm mainForm;
    TfmHTTPServerMain serverWindow(folder.Path());
    TForm1 configDialog(folder.Path());
    mainForm.SetServerWindow(&serverWindow);
    mainForm.SetConfigDialog(&configDialog);
    mainForm.BrowserNavigate = [&](const QString& url) {
        mainForm.WebBrowser1BeforeNavigate2(url);
    };
    mainForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainForm));
    QApplication::sendPostedEvents(&mainForm);

    EXPECT_FALSE(serverWindow.isVisible());
    EXPECT_FALSE(configDialog.isVisible());
    EXPECT_EQ(mainForm.URLs->currentText(), "http://localhost");

    const QImage picture = mainForm.grab().toImage();
    const QImage back = mainForm.BackBtn->grab().toImage();
    EXPECT_GT(ColourCount(back), 4) << "the Back button draws its picture and caption";
    // Kept beside the test programs for a look at the window.
    const QString artifacts = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(picture.save(artifacts + "/main_window_offscreen.png"));

    mainForm.ToolButton2->click();
    EXPECT_TRUE(serverWindow.isVisible()) << "Internal Server opens the server window modeless";
    const QImage server = serverWindow.grab().toImage();
    EXPECT_TRUE(server.save(artifacts + "/server_window.png"));
    serverWindow.close();
}

}  // namespace

namespace {

class TThrowingWidget : public QWidget {
  protected:
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("File access denied"); }
};

TEST(ProgramStartTest, ErrorLeavingAWindowEventIsShownAndTheLoopGoesOn) {
    QStringList shown;
    auto saved = TVeskaraApplication::ShowWindowError;
    TVeskaraApplication::ShowWindowError = [&](const QString& message) { shown << message; };
    TThrowingWidget widget;
    widget.show();
    QTest::mouseClick(&widget, Qt::LeftButton);
    QTest::mouseClick(&widget, Qt::LeftButton);
    TVeskaraApplication::ShowWindowError = saved;
    EXPECT_EQ(shown, (QStringList{"File access denied", "File access denied"}));
}

}  // namespace
