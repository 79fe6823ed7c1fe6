#pragma once

#include <QAction>
#include <QAuthenticator>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <string>

#include "shell/image_list.h"
#include "shell/why_link.h"

// The page of the browser view: every main-frame navigation, whatever started
// it (typed address, link, form, reload), is announced before it is loaded.
class TWebBrowserPage : public QWebEnginePage {
    Q_OBJECT
  public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString& url)> OnBeforeNavigate;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// The address box. Qt's editable combo box reports a focus change as the
// choice of a list entry when the typed text matches one; the box tells its
// window when an activation comes from such a focus change, so that only the
// user's own choices navigate.
class TAddressBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
    bool LosingFocus() const { return FLosingFocus; }

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool FLosingFocus = false;
};

// Asks the main window to load its first page once the event loop runs.
inline constexpr QEvent::Type WM_STARTPAGE = static_cast<QEvent::Type>(0x1400);

// The default address: the root of this machine over HTTP, on the server's
// port. Port 80 (and 0, which lets the system pick) need no port in it.
QString DefaultAddress(int port);

// The browser main window.
class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // server.conf, whose PORT the start page follows; read when the start
    // page is asked for. Empty: the readers' default port.
    std::string ConfigPath;

    // The windows the tool bar opens; they belong to the program start.
    void SetServerWindow(QWidget* serverWindow) { FServerWindow = serverWindow; }
    void SetConfigDialog(QDialog* configDialog) { FConfigDialog = configDialog; }

    // What reaches the browser view, replaceable so that tests can drive the
    // history without loading pages.
    std::function<void(const QString& url)> BrowserNavigate;
    std::function<void()> BrowserStop;
    // Asks for a user name and password for a server's realm, modally; user
    // comes in with a name to offer. False when the user cancels. Replaceable
    // in tests like the other dialogs.
    std::function<bool(const QString& host, const QString& realm, QString& user, QString& password)>
        AskLogin;

    const QStringList& History() const { return FHistory; }
    int HistoryIndex() const { return FHistoryIndex; }
    bool AddressNavigation() const { return FAddressNavigation; }

    // Controls and components, by the names of the window definition.
    QWidget* CoolBar1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QLabel* AddressBand = nullptr;
    TAddressBox* URLs = nullptr;
    QToolButton* BackBtn = nullptr;
    QToolButton* ForwardBtn = nullptr;
    QToolButton* StopBtn = nullptr;
    QToolButton* RefreshBtn = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;
    TWebBrowserPage* WebBrowser1Page = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBar1Panel = nullptr;
    QProgressBar* LoadProgress = nullptr;
    // Beside the address panel after a page whose request failed.
    TWhyLink* lbWhy = nullptr;
    QObject* ActionList1 = nullptr;
    QAction* BackAction = nullptr;
    QAction* ForwardAction = nullptr;
    QAction* StopAction = nullptr;
    QAction* RefreshAction = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QAction* Toolbar3 = nullptr;
    QAction* Statusbar2 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    TImageList* NavigatorImages = nullptr;
    TImageList* NavigatorHotImages = nullptr;

  signals:
    // The main window was closed: the program ends.
    void Closed();

  public slots:
    void NavigateToAddress();
    void URLsClick();
    void URLsKeyDown(int key);
    void BackClick();
    void ForwardClick();
    void StopClick();
    void RefreshClick();
    void BackActionUpdate();
    void ForwardActionUpdate();
    void WebBrowser1BeforeNavigate2(const QString& url);
    // The server asks for Basic credentials for url (the page or one of its
    // parts). Kept credentials are offered once per navigation; only the page
    // itself may bring up the login dialog.
    void WebBrowser1AuthenticationRequired(const QUrl& url, QAuthenticator* authenticator);
    // The same decision on plain values: true with the user and password to
    // send, false to cancel the request.
    bool CredentialsFor(const QUrl& url, const QString& realm, QString& user, QString& password);
    void WebBrowser1DownloadBegin();
    void WebBrowser1DownloadComplete();
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void Toolbar3Click();
    void Statusbar2Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void About1Click();
    void Exit1Click();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateActions();
    void CreateToolBar();
    void CreateAddressBox();
    void CreateBrowser();
    void CreateStatusBar();
    void CreateMenus();
    void CreateShortcuts();
    void FormCreate();
    void FormDestroy();
    void SetStopPicture(int index);
    QToolButton* AddToolButton(const char* name);

    // Credentials the user gave, per server and realm, for the program's run.
    struct TCredentials {
        QString User;
        QString Password;
        // The request they were last sent for since the current main-frame
        // navigation began: a second challenge for it means the server turned
        // them down.
        QUrl OfferedFor;
    };
    QHash<QString, TCredentials> FCredentials;
    // The page being loaded, as the last before-navigate announced it.
    QUrl FNavigationUrl;

    QStringList FHistory;
    int FHistoryIndex = -1;
    bool FAddressNavigation = false;
    QWidget* FServerWindow = nullptr;
    QDialog* FConfigDialog = nullptr;
};
