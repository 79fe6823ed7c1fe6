// The browser as a browser, with the real engine on a display of its own:
// history and reload, tabs, find in page, zoom, page source, developer tools,
// downloads, and the page it shows while the Internal Server is off. Each new
// window and bar leaves its picture in tests/artifacts.
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QWebEngineHistory>

#include "shell/devtools_window.h"
#include "tests/shell/end_to_end/browser_fixture.h"

namespace {

class BrowserTabsEndToEndTest : public BrowserEndToEndTest {
  protected:
    // The server on and the main window in front, at the root page.
    QString Start() {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
        const int port = SwitchServerOn();
        // The window manager gives the new server window the focus first.
        EXPECT_TRUE(QTest::qWaitForWindowActive(ServerWindow.get()));
        MainForm->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(MainForm.get()));
        const QString root = QString("http://127.0.0.1:%1/").arg(port);
        EnterAddress(root);
        EXPECT_TRUE(WaitForPage("First page"));
        return root;
    }
    // The current tab, whichever it is, shows the page with that title.
    bool WaitForPage(const QString& title) {
        return WaitFor(
            [&] {
                TBrowserTab* tab = MainForm->CurrentTab();
                return tab->WebBrowser1->title() == title && !tab->Loading;
            },
            60000);
    }
    QVariant RunIn(QWebEnginePage* page, const QString& script) {
        bool done = false;
        QVariant result;
        page->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }, 60000)) << script.toStdString();
        return result;
    }
    // A real click on an element of the current tab's page: a page may only
    // open a window on a user's gesture.
    void ClickElement(const QString& id, Qt::MouseButton button = Qt::LeftButton) {
        TBrowserTab* tab = MainForm->CurrentTab();
        const QVariantList box =
            RunIn(tab->Page, QString("(function() { const r = document.getElementById('%1')"
                                     ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                     "r.y + r.height / 2]; })()")
                                 .arg(id))
                .toList();
        ASSERT_EQ(box.size(), 2) << id.toStdString();
        QWidget* page = tab->WebBrowser1->focusProxy();
        ASSERT_NE(page, nullptr);
        const QPoint at(box[0].toInt(), box[1].toInt());
        QTest::mouseMove(page, at);
        QTest::mouseClick(page, button, {}, at, 20);
    }
    // Sends the keys to the main window as the user presses them.
    void Press(const QKeySequence& keys) { QTest::keySequence(MainForm.get(), keys); }
    // A request after the ones being counted: once the server logged it,
    // any request sent before it has been logged too.
    void Settle() {
        const int before = LogLinesStartingWith("Command GET /settle.html ");
        RunIn(MainForm->CurrentTab()->Page, "fetch('/settle.html'); true");
        ASSERT_TRUE(
            WaitFor([&] { return LogLinesStartingWith("Command GET /settle.html ") > before; }));
    }
    // For the pictures only: the engine draws its frames on its own, after
    // the load; waits until the area of the widget shows something other
    // than the page's plain background.
    static void WaitForDrawing(QWidget* widget, const QRect& area) {
        WaitFor(
            [&] {
                const QImage picture = widget->grab().toImage();
                const QRect inside = area.intersected(picture.rect());
                const QRgb background = picture.pixel(inside.bottomRight());
                for (int y = inside.top(); y < inside.bottom(); y += 2) {
                    for (int x = inside.left(); x < inside.right(); x += 2) {
                        if (picture.pixel(x, y) != background) return true;
                    }
                }
                return false;
            },
            10000);
    }
    bool SavePicture(QWidget* widget, const QString& name) {
        return widget->grab().save(ArtifactsFolder() + "/" + name);
    }
};

TEST_F(BrowserTabsEndToEndTest, BackAndForwardAfterAnAddressVisitedTwice) {
    const QString root = Start();
    EnterAddress(root + "second.html");
    ASSERT_TRUE(WaitForPage("Second page"));
    EnterAddress(root);
    ASSERT_TRUE(WaitForPage("First page"));
    EXPECT_EQ(MainForm->History().size(), 3) << "the engine keeps each visit";

    MainForm->BackBtn->click();
    ASSERT_TRUE(WaitForPage("Second page")) << "back to where the user came from";
    EXPECT_EQ(MainForm->URLs->currentText(), root + "second.html");
    EXPECT_EQ(MainForm->URLs->itemText(0), root + "second.html") << "Back moves it to the top";
    EXPECT_TRUE(MainForm->ForwardAction->isEnabled());
    MainForm->BackBtn->click();
    ASSERT_TRUE(WaitForPage("First page"));
    EXPECT_FALSE(MainForm->BackAction->isEnabled());
    MainForm->ForwardBtn->click();
    ASSERT_TRUE(WaitForPage("Second page"));
    MainForm->ForwardBtn->click();
    ASSERT_TRUE(WaitForPage("First page"));
    EXPECT_EQ(MainForm->HistoryIndex(), 2);
    EXPECT_FALSE(MainForm->ForwardAction->isEnabled());
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserTabsEndToEndTest, BackInsideAPageMovesTheBoxAndLeavesLinksOutOfTheList) {
    Folder.Write("www/anchors.html",
                 "<html><head><title>Anchors</title></head><body>"
                 "<a id=\"down\" href=\"#part\">down</a>"
                 "<a id=\"away\" href=\"second.html\">away</a>"
                 "<p id=\"part\">part</p></body></html>");
    const QString root = Start();
    EnterAddress(root + "anchors.html");
    ASSERT_TRUE(WaitForPage("Anchors"));
    // A real click: the engine's Back skips entries a page made without one.
    ClickElement("down");
    ASSERT_TRUE(
        WaitFor([&] { return MainForm->URLs->currentText() == root + "anchors.html#part"; }, 5000))
        << MainForm->URLs->currentText().toStdString() << " "
        << MainForm->CurrentTab()->WebBrowser1->url().toString().toStdString() << " "
        << RunIn(MainForm->CurrentTab()->Page, "location.href").toString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return MainForm->BackAction->isEnabled(); }, 5000))
        << MainForm->History().join(",").toStdString();
    MainForm->BackBtn->click();
    ASSERT_TRUE(
        WaitFor([&] { return MainForm->URLs->currentText() == root + "anchors.html"; }, 5000))
        << MainForm->URLs->currentText().toStdString() << " "
        << MainForm->CurrentTab()->WebBrowser1->url().toString().toStdString() << " "
        << MainForm->History().join(",").toStdString() << " " << MainForm->HistoryIndex();
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), root + "anchors.html");
    EXPECT_FALSE(MainForm->AddressNavigation()) << "Back within the page is over";

    RunIn(MainForm->CurrentTab()->Page, "document.getElementById('away').click(); true");
    ASSERT_TRUE(WaitForPage("Second page"));
    for (int i = 0; i < MainForm->URLs->count(); ++i)
        EXPECT_NE(MainForm->URLs->itemText(i), root + "second.html") << "a followed link";
}

TEST_F(BrowserTabsEndToEndTest, RefreshOfAPostResultAsksBeforeSendingTheFormAgain) {
    const QString root = Start();
    int asked = 0;
    bool resend = false;
    MainForm->AskResend = [&] {
        ++asked;
        return resend;
    };
    // A page that came by GET reloads without a question.
    Press(QKeySequence(Qt::Key_F5));
    ASSERT_TRUE(WaitFor([&] { return LogLinesStartingWith("Command GET / ") == 2; }));
    ASSERT_TRUE(WaitForPage("First page"));
    EXPECT_EQ(asked, 0);

    EnterAddress(root + "session");
    ASSERT_TRUE(WaitForPage("Virtual folder"));
    RunIn(MainForm->CurrentTab()->Page,
          "document.querySelector('input[name=ParamName]').value = 'colour';"
          "document.querySelector('input[name=Param]').value = 'teal';"
          "document.forms[0].submit(); true");
    ASSERT_TRUE(WaitFor([&] { return LogLinesStartingWith("Command POST /session ") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !MainForm->CurrentTab()->Loading; }));
    ASSERT_TRUE(WaitFor([&] { return MainForm->CurrentTab()->ShownFromPost(); }));

    // Cancelled: nothing is sent, the page stays.
    MainForm->URLs->setEditText(root + "half-typ");
    Press(QKeySequence(Qt::Key_F5));
    EXPECT_EQ(asked, 1);
    Settle();
    EXPECT_EQ(LogLinesStartingWith("Command POST /session "), 1);
    EXPECT_EQ(LogLinesStartingWith("Command GET /half-typ"), 0) << "never the typed text";

    // Confirmed: the same POST again, with its data.
    resend = true;
    Press(QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(WaitFor([&] { return LogLinesStartingWith("Command POST /session ") == 2; }));
    ASSERT_TRUE(WaitForPage("Virtual folder"));
    EXPECT_EQ(MainForm->URLs->currentText(), root + "session");
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserTabsEndToEndTest, LinksAndScriptsThatOpenAWindowOpenATab) {
    Folder.Write("www/links.html",
                 "<html><head><title>Links</title></head><body>"
                 "<p><a id=\"blank\" target=\"_blank\" href=\"second.html\">in a tab</a></p>"
                 "<p><button id=\"open\" onclick=\"window.open('index.html')\">open</button></p>"
                 "<p><a id=\"plain\" href=\"second.html\">a plain link</a></p>"
                 "</body></html>");
    MainForm->SettingsPath = Folder.QPath() + "/windows.conf";
    const QString root = Start();
    EnterAddress(root + "links.html");
    ASSERT_TRUE(WaitForPage("Links"));
    ASSERT_EQ(MainForm->Tabs->count(), 1);

    ClickElement("blank");
    ASSERT_TRUE(WaitFor([&] { return MainForm->Tabs->count() == 2; }, 60000));
    EXPECT_EQ(MainForm->Tabs->currentIndex(), 1);
    ASSERT_TRUE(WaitForPage("Second page"));
    EXPECT_EQ(MainForm->CurrentTab()->WebBrowser1->objectName(), "WebBrowser1");
    EXPECT_EQ(MainForm->WebBrowser1, MainForm->CurrentTab()->WebBrowser1);
    EXPECT_EQ(MainForm->URLs->currentText(), root + "second.html");
    EXPECT_EQ(MainForm->windowTitle(), "Second page - Veskara Browser 1.0");
    EXPECT_EQ(MainForm->Tabs->tabText(1), "Second page");

    // Ctrl+Tab goes round the tabs, the address box and title with it.
    Press(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    EXPECT_EQ(MainForm->Tabs->currentIndex(), 0);
    EXPECT_EQ(MainForm->URLs->currentText(), root + "links.html");
    EXPECT_EQ(MainForm->windowTitle(), "Links - Veskara Browser 1.0");
    // A middle click opens the link in a tab behind the current one.
    ClickElement("plain", Qt::MiddleButton);
    ASSERT_TRUE(WaitFor([&] { return MainForm->Tabs->count() == 3; }, 60000));
    EXPECT_EQ(MainForm->Tabs->currentIndex(), 0);
    EXPECT_EQ(MainForm->URLs->currentText(), root + "links.html") << "the box stays the tab's";
    ASSERT_TRUE(WaitFor([&] { return MainForm->Tabs->tabText(1) == "Second page"; }, 60000));
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab));
    EXPECT_EQ(MainForm->Tabs->currentIndex(), 2);
    Press(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    EXPECT_EQ(MainForm->Tabs->currentIndex(), 0);
    Press(QKeySequence(Qt::CTRL | Qt::Key_W));
    ASSERT_EQ(MainForm->Tabs->count(), 2);
    // The script's window.
    EnterAddress(root + "links.html");
    ASSERT_TRUE(WaitForPage("Links"));
    ClickElement("open");
    ASSERT_TRUE(WaitFor([&] { return MainForm->Tabs->count() == 3; }, 60000));
    ASSERT_TRUE(WaitForPage("First page"));
    WaitForDrawing(MainForm->CurrentTab()->WebBrowser1, MainForm->CurrentTab()->rect());
    EXPECT_TRUE(SavePicture(MainForm.get(), "browser_tabs.png"));

    // Zoom is kept per host in windows.conf, and every tab of the host follows.
    Press(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    EXPECT_DOUBLE_EQ(MainForm->CurrentTab()->WebBrowser1->zoomFactor(), 1.1);
    EXPECT_DOUBLE_EQ(MainForm->Tab(0)->WebBrowser1->zoomFactor(), 1.1);
    {
        QSettings settings(MainForm->SettingsPath, QSettings::IniFormat);
        EXPECT_DOUBLE_EQ(settings.value("Zoom/127.0.0.1").toDouble(), 1.1);
    }
    Press(QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_DOUBLE_EQ(MainForm->CurrentTab()->WebBrowser1->zoomFactor(), 1.0);
    {
        QSettings settings(MainForm->SettingsPath, QSettings::IniFormat);
        EXPECT_FALSE(settings.contains("Zoom/127.0.0.1"));
    }

    // The page's source in a tab of its own.
    Press(QKeySequence(Qt::CTRL | Qt::Key_U));
    ASSERT_TRUE(WaitFor([&] { return MainForm->Tabs->count() == 4; }, 60000));
    ASSERT_TRUE(WaitFor(
        [&] { return MainForm->CurrentTab()->WebBrowser1->url().scheme() == "view-source"; },
        60000));

    // Ctrl+W closes the current tab; the last one stays.
    Press(QKeySequence(Qt::CTRL | Qt::Key_W));
    EXPECT_EQ(MainForm->Tabs->count(), 3);
    Press(QKeySequence(Qt::CTRL | Qt::Key_T));
    EXPECT_EQ(MainForm->Tabs->count(), 4);
    EXPECT_TRUE(MainForm->URLs->currentText().isEmpty());
    EXPECT_TRUE(MainForm->URLs->hasFocus());
    for (int i = 0; i < 5; ++i) {
        Press(QKeySequence(Qt::CTRL | Qt::Key_W));
    }
    EXPECT_EQ(MainForm->Tabs->count(), 1);
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserTabsEndToEndTest, CtrlFFindsAWordAndCountsItsMatches) {
    Folder.Write("www/fruit.html",
                 "<html><head><title>Fruit</title></head><body>"
                 "<p>apple banana</p><p>cherry apple</p><p>Apple pie</p></body></html>");
    const QString root = Start();
    EnterAddress(root + "fruit.html");
    ASSERT_TRUE(WaitForPage("Fruit"));
    MainForm->CurrentTab()->WebBrowser1->setFocus();

    Press(QKeySequence(Qt::CTRL | Qt::Key_F));
    ASSERT_TRUE(MainForm->FindBar->isVisible());
    EXPECT_TRUE(MainForm->FindBar->edFind->hasFocus());
    QTest::keyClicks(MainForm->FindBar->edFind, "apple");
    ASSERT_TRUE(WaitFor([&] { return MainForm->FindBar->lbCount->text() == "1 of 3"; }, 60000))
        << MainForm->FindBar->lbCount->text().toStdString();
    QTest::keyClick(MainForm->FindBar->edFind, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return MainForm->FindBar->lbCount->text() == "2 of 3"; }, 60000));
    MainForm->FindBar->btPrevious->click();
    ASSERT_TRUE(WaitFor([&] { return MainForm->FindBar->lbCount->text() == "1 of 3"; }, 60000));
    // The marks show in the page before the picture is taken.
    QTest::qWait(300);
    EXPECT_TRUE(SavePicture(MainForm.get(), "browser_find_bar.png"));

    MainForm->FindBar->edFind->setText("durian");
    ASSERT_TRUE(WaitFor([&] { return MainForm->FindBar->lbCount->text() == "No matches"; }, 60000));
    // Escape closes the bar, and does not stop the page.
    QTest::keyClick(MainForm->FindBar->edFind, Qt::Key_Escape);
    EXPECT_FALSE(MainForm->FindBar->isVisible());
}

TEST_F(BrowserTabsEndToEndTest, DeveloperToolsLoadTheirPageForTheInspectedTab) {
    Start();
    TBrowserTab* inspected = MainForm->CurrentTab();
    Press(QKeySequence(Qt::Key_F12));
    ASSERT_TRUE(inspected->DevTools);
    auto* tools = qobject_cast<TDevToolsWindow*>(inspected->DevTools.data());
    ASSERT_NE(tools, nullptr);
    bool loaded = false;
    QObject::connect(tools->DevToolsView, &QWebEngineView::loadFinished,
                     [&](bool ok) { loaded = ok; });
    EXPECT_TRUE(tools->isWindow());
    EXPECT_EQ(tools->DevToolsView->page()->inspectedPage(), inspected->Page);
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 20000))
        << tools->DevToolsView->url().toString().toStdString() << " "
        << tools->DevToolsView->title().toStdString();
    EXPECT_EQ(tools->DevToolsView->url().scheme(), "devtools");
    EXPECT_TRUE(tools->windowTitle().contains("127.0.0.1"));
    EXPECT_EQ(RunIn(tools->DevToolsView->page(), "document.readyState").toString(), "complete");
    // The tools draw their panels after the load.
    WaitForDrawing(tools, QRect(0, 40, tools->width() / 2, 200));
    EXPECT_TRUE(SavePicture(tools, "browser_devtools.png"));

    // Ctrl+Shift+I on the same tab brings the same window forward.
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm.get()));
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    EXPECT_EQ(inspected->DevTools.data(), tools);
    tools->close();
    ASSERT_TRUE(WaitFor([&] { return inspected->DevTools.isNull(); }));
    EXPECT_EQ(inspected->Page->devToolsPage(), nullptr);
}

TEST_F(BrowserTabsEndToEndTest, AZipDownloadLandsInTheDownloadFolderAndLeavesTheBoxAlone) {
    QByteArray zip("PK\x03\x04", 4);
    for (int i = 0; i < 20000; ++i) {
        zip.append(static_cast<char>(i * 7));
    }
    Folder.Write("www/pack.zip", zip.toStdString());
    Folder.Write("Downloads/.keep", "");
    Folder.Write("www/get.html",
                 "<html><head><title>Get it</title></head><body>"
                 "<a id=\"zip\" href=\"pack.zip\">the pack</a></body></html>");
    MainForm->DownloadFolder = Folder.QPath() + "/Downloads";
    QStringList offered;
    MainForm->AskSaveFile = [&](const QString& path) {
        offered << path;
        return path;
    };
    QString opened;
    MainForm->Downloads->OpenUrl = [&](const QUrl& url) {
        opened = url.toLocalFile();
        return true;
    };
    const QString root = Start();
    EnterAddress(root + "get.html");
    ASSERT_TRUE(WaitForPage("Get it"));
    QStringList list;
    for (int i = 0; i < MainForm->URLs->count(); ++i) list << MainForm->URLs->itemText(i);
    const int entries = MainForm->History().size();

    // Typed into the address box: the answer is a download, not a page.
    EnterAddress(root + "pack.zip");
    const QString saved = Folder.QPath() + "/Downloads/pack.zip";
    ASSERT_TRUE(WaitFor(
        [&] {
            return MainForm->Downloads->Files() == QStringList{saved} &&
                   MainForm->lbDownload->text().contains("pack.zip downloaded");
        },
        60000))
        << MainForm->lbDownload->text().toStdString();
    EXPECT_EQ(offered, QStringList{saved}) << "the dialog starts in the download folder";
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), zip);
    EXPECT_EQ(MainForm->URLs->currentText(), root + "get.html");
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), root + "get.html");
    QStringList after;
    for (int i = 0; i < MainForm->URLs->count(); ++i) after << MainForm->URLs->itemText(i);
    EXPECT_EQ(after, list) << "the drop-down list as it was";
    EXPECT_EQ(MainForm->History().size(), entries);
    EXPECT_EQ(MainForm->CurrentTab()->WebBrowser1->title(), "Get it");
    EXPECT_TRUE(SavePicture(MainForm.get(), "browser_download_status.png"));

    // The same through a link in the page.
    MainForm->AskSaveFile = [&](const QString& path) {
        offered << path;
        return Folder.QPath() + "/Downloads/again.zip";
    };
    ClickElement("zip");
    ASSERT_TRUE(WaitFor(
        [&] {
            return MainForm->Downloads->Files().size() == 2 &&
                   MainForm->lbDownload->text().contains("again.zip downloaded");
        },
        60000))
        << MainForm->lbDownload->text().toStdString();
    EXPECT_EQ(MainForm->URLs->currentText(), root + "get.html");
    after.clear();
    for (int i = 0; i < MainForm->URLs->count(); ++i) after << MainForm->URLs->itemText(i);
    EXPECT_EQ(after, list);
    EXPECT_EQ(MainForm->History().size(), entries);

    // The link in the status bar opens the list; Open and Show in folder.
    emit MainForm->lbDownload->linkActivated("downloads");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm->Downloads));
    ASSERT_TRUE(MainForm->Downloads->btOpen->isEnabled());
    MainForm->Downloads->btOpen->click();
    EXPECT_EQ(opened, Folder.QPath() + "/Downloads/again.zip") << "the newest, selected";
    MainForm->Downloads->btShowInFolder->click();
    EXPECT_EQ(opened, Folder.QPath() + "/Downloads");

    // Save page as, as one file.
    MainForm->activateWindow();
    const QString single = Folder.QPath() + "/Downloads/get.mhtml";
    MainForm->AskSavePage = [&](const QString& path, bool& singleFile) {
        EXPECT_EQ(path, Folder.QPath() + "/Downloads/Get it.html");
        singleFile = true;
        return single;
    };
    MainForm->acSavePage->trigger();
    ASSERT_TRUE(WaitFor(
        [&] {
            return MainForm->Downloads->Files().size() == 3 &&
                   MainForm->lbDownload->text().contains("downloaded");
        },
        60000));
    QFile page(single);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("the pack"));
    // And as a complete page: the HTML file with the folder of its parts.
    const QString complete = Folder.QPath() + "/Downloads/get.html";
    MainForm->AskSavePage = [&](const QString&, bool& singleFile) {
        singleFile = false;
        return complete;
    };
    MainForm->acSavePage->trigger();
    ASSERT_TRUE(WaitFor(
        [&] {
            return MainForm->Downloads->Files().size() == 4 &&
                   MainForm->lbDownload->text().contains("downloaded");
        },
        60000));
    QFile html(complete);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().contains("the pack"));
    EXPECT_TRUE(SavePicture(MainForm->Downloads, "browser_downloads.png"));
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserTabsEndToEndTest, OffServerPageSwitchesTheServerOnAndThePageLoads) {
    // A port nobody listens on, which server.conf names.
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Folder.Write("server.conf", "[CONFIG]\r\nPORT=" + std::to_string(port) + "\r\n");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    EXPECT_EQ(MainForm->lbServerState->text(), "Internal Server: off");
    const QString address = QString("http://localhost:%1/").arg(port);
    EnterAddress(address);
    TBrowserTab* tab = MainForm->CurrentTab();
    ASSERT_TRUE(WaitFor([&] { return tab->OffServerShown(); }, 60000));
    EXPECT_TRUE(tab->OffServer->lbText->text().contains(address));
    EXPECT_EQ(MainForm->URLs->currentText(), address);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->OffServer));
    EXPECT_TRUE(SavePicture(MainForm.get(), "browser_off_server_page.png"));

    // Only a click reaches the button; the page of another machine never shows it.
    QTest::mouseClick(tab->OffServer->btSwitchOn, Qt::LeftButton);
    ASSERT_TRUE(ServerWindow->Controller().Active());
    EXPECT_EQ(ServerWindow->Controller().HTTPServer().Bindings[0].Port, port);
    ASSERT_TRUE(WaitForPage("First page")) << "the failed page loads by itself";
    EXPECT_FALSE(tab->OffServerShown());
    EXPECT_EQ(MainForm->lbServerState->text(),
              QString("Internal Server: serving http://localhost:%1").arg(port));

    // Off again: the status bar says so.
    ServerWindow->cbActive->click();
    EXPECT_EQ(MainForm->lbServerState->text(), "Internal Server: off");
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

}  // namespace
