// The program's windows with the real browser engine, on a display of their
// own (CTest runs this program under xvfb-run): the internal server switched on
// over a small web root, pages loaded from the address box, a link followed and
// the session page's form sent from inside the page, the login dialog on a
// server that asks for credentials, and typed form text that survives focus
// changes.
#include "tests/shell/end_to_end/browser_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>

namespace {

TEST_F(BrowserEndToEndTest, PagesLinksAndTheSessionFormThroughTheInternalServer) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    // The start page is asked for once the loop runs, whether or not a server answers.
    ASSERT_TRUE(WaitFor([&] { return MainForm->History().size() == 1; }));
    EXPECT_EQ(MainForm->History().first(), DefaultAddress(DefaultServerPort()) + "/");

    const int port = SwitchServerOn();
    ASSERT_GT(port, 0);
    // The server window stays open: closing it would stop the server.
    MainForm->activateWindow();
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page")) << MainForm->WebBrowser1->title().toStdString() << "\n"
                                            << PageText().toStdString() << "\n"
                                            << Folder.Read("logs/server.log");
    EXPECT_EQ(MainForm->WebBrowser1->url().toString(), root);
    EXPECT_EQ(MainForm->URLs->currentText(), root);
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), root);
    ASSERT_FALSE(DropDownList().isEmpty());
    EXPECT_EQ(DropDownList().first(), root) << "an entered address goes to the top";
    const QStringList listBeforeLink = DropDownList();

    RunScript("document.getElementById('next').click(); true");
    ASSERT_TRUE(WaitForTitle("Second page"));
    const QString second = root + "second.html";
    EXPECT_EQ(MainForm->URLs->currentText(), second);
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), second);
    EXPECT_EQ(MainForm->History().last(), second);
    EXPECT_EQ(MainForm->HistoryIndex(), MainForm->History().size() - 1);
    EXPECT_TRUE(MainForm->BackAction->isEnabled());
    EXPECT_EQ(DropDownList(), listBeforeLink) << "a followed link stays out of the list";

    // The session page: its form filled and sent by the page's own script.
    EnterAddress(root + "session");
    ASSERT_TRUE(WaitForTitle("Virtual folder"));
    EXPECT_TRUE(PageText().contains("Session informations"));
    // The engine hands its frames to the window on its own, so each step
    // waits for the view's picture to change before it goes on.
    const QImage emptyForm = ViewPicture();
    RunScript(
        "document.querySelector('input[name=ParamName]').value = 'colour';"
        "document.querySelector('input[name=Param]').value = 'teal'; true");
    ASSERT_TRUE(WaitFor([&] { return ViewPicture() != emptyForm; }, 60000));
    const QImage filledForm = ViewPicture();
    RunScript("document.forms[0].submit(); true");
    ASSERT_TRUE(WaitFor([&] { return !Loading && PageText().contains("colour=teal"); }, 60000))
        << PageText().toStdString();
    EXPECT_EQ(MainForm->URLs->currentText(), root + "session");
    EXPECT_EQ(MainForm->History().last(), root + "session");
    ASSERT_TRUE(WaitFor([&] { return ViewPicture() != filledForm; }, 60000));

    const QImage picture = MainForm->grab().toImage();
    const QString artifacts = ArtifactsFolder();
    EXPECT_TRUE(picture.save(artifacts + "/main_window.png"));
    // The server window with the requests' lines and the open session.
    ASSERT_TRUE(WaitFor([&] { return ServerWindow->SessionLines->rowCount() == 1; }));
    EXPECT_TRUE(ServerWindow->grab().save(artifacts + "/server_window_active.png"));
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserEndToEndTest, LoginDialogOnAServerThatAsksForCredentials) {
    Folder.Write("server.conf",
                 "[CONFIG]\r\nAUTH_USER=admin\r\nAUTH_PASSWORD=right\r\nREQ_AUTH=1\r\n");
    Folder.Write("www/secret.html",
                 "<html><head><title>Secret page</title></head><body>secret</body></html>");
    Folder.Write("www/kept.html",
                 "<html><head><title>Kept page</title></head><body>kept</body></html>");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    const int port = SwitchServerOn();
    ASSERT_TRUE(ServerWindow->cbAuthentication->isChecked());
    MainForm->activateWindow();
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    // Wrong credentials bring the dialog back with the name; Cancel then
    // shows the server's own answer.
    QString secondUser;
    AnswerLoginDialogs({[](TLoginDialog& dialog) {
                            EXPECT_EQ(dialog.edPassword->echoMode(), QLineEdit::Password);
                            dialog.edUser->setText("admin");
                            dialog.edPassword->setText("wrong");
                            dialog.OKButton->click();
                        },
                        [&](TLoginDialog& dialog) {
                            secondUser = dialog.edUser->text();
                            dialog.CancelButton->click();
                        }});
    EnterAddress(root + "secret.html");
    ASSERT_TRUE(WaitFor([&] { return LoginDialogs == 2 && !Loading; }, 60000));
    ASSERT_TRUE(WaitFor([&] { return PageText().contains("Authentication failed"); }, 60000))
        << PageText().toStdString();
    EXPECT_EQ(secondUser, "admin");
    EXPECT_EQ(LogLinesStartingWith("Command GET /secret.html "), 2) << "one request per attempt";

    // The right ones show the page after exactly two requests and one dialog.
    QImage withDialog;
    AnswerLoginDialogs({[&](TLoginDialog& dialog) {
        EXPECT_TRUE(dialog.lbHost->text().contains(QString("127.0.0.1:%1").arg(port)));
        EXPECT_TRUE(dialog.lbRealm->text().contains("Orrindale HTTP-SERVER"));
        dialog.edUser->setText("admin");
        dialog.edPassword->setText("right");
        QTest::qWait(50);
        withDialog = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        dialog.OKButton->click();
    }});
    LoginDialogs = 0;
    EnterAddress(root + "kept.html");
    ASSERT_TRUE(WaitForTitle("Kept page")) << PageText().toStdString();
    EXPECT_EQ(LoginDialogs, 1);
    EXPECT_EQ(LogLinesStartingWith("Command GET /kept.html "), 2);
    EXPECT_TRUE(withDialog.save(ArtifactsFolder() + "/browser_login_dialog.png"));

    // Kept for the run: the first page now opens without a dialog.
    EnterAddress(root + "secret.html");
    ASSERT_TRUE(WaitForTitle("Secret page")) << PageText().toStdString();
    EXPECT_EQ(LoginDialogs, 1);
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserEndToEndTest, TypedFormTextSurvivesFocusLeavingTheAddressBox) {
    Folder.Write("www/form.html",
                 "<html><head><title>Form page</title></head><body>"
                 "<form method=\"post\" action=\"form.html\">"
                 "<input id=\"name\" name=\"Name\"></form></body></html>");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    const int port = SwitchServerOn();
    // The window manager gives the new server window the focus first, then
    // back to the main window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(ServerWindow.get()));
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm.get()));
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    // Two addresses in the list, so that the box's text names an entry other
    // than the box's current one, which a focus change used to load again.
    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page"));
    EnterAddress(root + "form.html");
    ASSERT_TRUE(WaitForTitle("Form page"));
    ASSERT_TRUE(MainForm->URLs->hasFocus());
    ASSERT_EQ(LogLinesStartingWith("Command GET /form.html "), 1);

    // A click into the page's field, then typing there.
    const QVariantList box = RunScript(
                                 "(function() { const r = document.getElementById('name')"
                                 ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                                 "r.height / 2]; })()")
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget* page = MainForm->WebBrowser1->focusProxy();
    ASSERT_NE(page, nullptr);
    const QPoint field(box[0].toInt(), box[1].toInt());
    QTest::mouseMove(page, field);
    QTest::mouseClick(page, Qt::LeftButton, {}, field, 20);
    ASSERT_TRUE(WaitFor([&] { return page->hasFocus(); }));
    // The click gives the view the focus; the page's own script puts the
    // caret into the field, which synthetic clicks do not always reach.
    RunScript("document.getElementById('name').focus(); true");
    ASSERT_TRUE(WaitFor([&] {
        return RunScript("document.activeElement && document.activeElement.id").toString() ==
               "name";
    }));
    EXPECT_FALSE(MainForm->URLs->hasFocus());
    // The field's text is put in by the page's script: synthetic key events
    // do not reach the engine's renderer on a virtual display.
    RunScript("document.getElementById('name').value = 'Ada'; true");
    ASSERT_TRUE(WaitFor(
        [&] { return RunScript("document.getElementById('name').value").toString() == "Ada"; },
        60000));

    // To the server window and back. A load that a focus change started
    // would go through the window's navigation at once.
    int navigations = 0;
    const auto navigate = MainForm->BrowserNavigate;
    MainForm->BrowserNavigate = [&](const QString& url) {
        ++navigations;
        navigate(url);
    };
    ServerWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ServerWindow.get()));
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm.get()));
    MainForm->URLs->setFocus(Qt::MouseFocusReason);
    MainForm->WebBrowser1->setFocus(Qt::MouseFocusReason);
    // The tool bar toggled away and back takes the address box with it.
    MainForm->URLs->setFocus(Qt::MouseFocusReason);
    MainForm->Toolbar3->trigger();
    MainForm->Toolbar3->trigger();
    EXPECT_EQ(navigations, 0);
    EXPECT_EQ(RunScript("document.getElementById('name').value").toString(), "Ada");
    // A request after them all: once the server has it, it would have had a
    // second request of the form too.
    RunScript("fetch('/second.html'); true");
    ASSERT_TRUE(WaitFor([&] { return LogLinesStartingWith("Command GET /second.html ") == 1; }));
    EXPECT_EQ(LogLinesStartingWith("Command GET /form.html "), 1) << "no second request";
    EXPECT_EQ(MainForm->URLs->currentText(), root + "form.html");
}

TEST_F(BrowserEndToEndTest, PicturesOfAFailedActivationAndTheAboutBox) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    MainForm->ToolButton2->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ServerWindow.get()));
    ServerWindow->edPort->setText("0");
    ServerWindow->edRoot->setText(QString::fromStdString(Folder.File("no-such-root")));
    ServerWindow->cbActive->click();
    ASSERT_FALSE(ServerWindow->Controller().Active());
    ASSERT_TRUE(ServerWindow->lbActivateStatus->isVisible());
    EXPECT_TRUE(ServerWindow->grab().save(ArtifactsFolder() + "/server_window_failure.png"));

    // The About box at the usual and at a larger font size, taken while it
    // is shown modally from the Help menu.
    const QFont usual = QApplication::font();
    for (const auto& [scale, name] :
         {std::pair{1.0, "about_box.png"}, std::pair{1.75, "about_box_large_font.png"}}) {
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        bool saved = false;
        QTimer::singleShot(0, [&, name = QString(name)] {
            ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            QWidget* box = QApplication::activeModalWidget();
            EXPECT_EQ(box->objectName(), "AboutBox");
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            saved = box->grab().save(ArtifactsFolder() + "/" + name);
            box->close();
        });
        MainForm->About1->trigger();
        EXPECT_TRUE(saved) << name;
    }
    QApplication::setFont(usual);
}

TEST_F(BrowserEndToEndTest, PhpPageWithAParseErrorShowsWhyWhichOpensItsRequest) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Folder.Write("www/broken.php", "<?php\necho 'a'\necho 'b';\n");
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadStarted,
                     [this] { Loading = true; });
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadFinished,
                     [this](bool) { Loading = false; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    const int port = SwitchServerOn();
    ASSERT_GT(port, 0);
    // Hidden, not closed: the server goes on, and the link must show the window again.
    ServerWindow->hide();
    ASSERT_TRUE(ServerWindow->Controller().Active());
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page"));
    EXPECT_TRUE(MainForm->lbWhy->isHidden()) << "a page that loaded well has no Why?";

    EnterAddress(root + "broken.php");
    ASSERT_TRUE(WaitFor([&] { return !MainForm->lbWhy->isHidden(); }, 60000))
        << PageText().toStdString();
    const uint64_t id = MainForm->lbWhy->RequestId();
    const auto record = ServerWindow->Controller().Requests().Find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Target, "/broken.php");
    EXPECT_EQ(record->Status, 500);
    const QString artifacts = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(MainForm->grab().save(artifacts + "/main_window_why.png"));

    emit MainForm->lbWhy->linkActivated("why");
    ASSERT_TRUE(ServerWindow->isVisible());
    auto* views = ServerWindow->findChild<QTabWidget*>("pcViews");
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->currentWidget()->objectName(), "RequestsView");
    auto* table = ServerWindow->findChild<QTableView*>("tvRequests");
    const QModelIndex current = table->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(table->model()->index(current.row(), 2).data().toString(), "/broken.php");
    const QString details =
        ServerWindow->findChild<QPlainTextEdit*>("teRequestDetails")->toPlainText();
    EXPECT_TRUE(details.contains("PHP stopped at a parse error in " + Folder.QPath() +
                                 "/www/broken.php on line 3"))
        << details.toStdString();

    // The next navigation takes the link away.
    MainForm->activateWindow();
    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page"));
    EXPECT_TRUE(MainForm->lbWhy->isHidden());
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserEndToEndTest, ConfigServerRefusesPort99999AndLeavesTheFileAsItWas) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    const std::string old =
        "[CONFIG]\r\nPHP_INI=\r\nPHP_EXE=/usr/bin/php-cgi\r\n"
        "SERVER_ADMIN=me@example.org\r\nPORT=8080\r\nROOT=" +
        Folder.File("www") + "\r\nAUTH_USER=admin\r\nAUTH_PASSWORD=pw\r\nREQ_AUTH=0\r\n";
    Folder.Write("server.conf", old);
    QObject::connect(ConfigDialog.get(), &TForm1::Saved, ServerWindow.get(),
                     &TfmHTTPServerMain::SettingsSaved);
    QStringList messages;
    ConfigDialog->ShowMessage = [&](QWidget*, const QString& text) { messages << text; };
    MainForm->ToolButton2->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ServerWindow.get()));
    EXPECT_EQ(ServerWindow->edPort->text(), "8080");

    // The dialog is modal: the steps run from the event loop while it is open.
    bool refused = false;
    bool saved = false;
    QImage picture;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ConfigDialog.get()));
        QLineEdit* port = ConfigDialog->Edit3;
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, "99999");
        QTest::mouseClick(ConfigDialog->Button3, Qt::LeftButton);
        QLabel* mark = ConfigDialog->ProblemLabel(port);
        refused = mark->isVisible() && mark->text() == "a port from 1 to 65535, in digits" &&
                  Folder.Read("server.conf") == old && messages.isEmpty();
        QTest::qWait(50);
        picture = ConfigDialog->grab().toImage();

        port->selectAll();
        QTest::keyClicks(port, "8081");
        QTest::mouseClick(ConfigDialog->Button3, Qt::LeftButton);
        saved = !mark->isVisible() && messages == QStringList{"Config was save"};
        QTest::mouseClick(ConfigDialog->Button4, Qt::LeftButton);
    });
    MainForm->ToolButton3->click();
    EXPECT_TRUE(refused) << Folder.Read("server.conf");
    EXPECT_TRUE(saved);
    EXPECT_TRUE(picture.save(ArtifactsFolder() + "/config_dialog_refused_port.png"));
    std::string expected = old;
    expected.replace(expected.find("PORT=8080"), 9, "PORT=8081");
    EXPECT_EQ(Folder.Read("server.conf"), expected);
    // The stopped server's window took the saved port at once.
    EXPECT_EQ(ServerWindow->edPort->text(), "8081");
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

}  // namespace
