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
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <string>

#include "shell/browser_tab.h"
#include "shell/downloads_window.h"
#include "shell/find_bar.h"
#include "shell/image_list.h"
#include "shell/why_link.h"

class TfmHTTPServerMain;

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

// The zoom steps Ctrl + and Ctrl - move through.
double NextZoomFactor(double factor, int direction);

// Where a save dialog for a download starts: the user's download folder, the
// home folder when the desktop names none.
QString UserDownloadFolder();

// The browser main window.
class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // server.conf, whose PORT the start page follows; read when the start
    // page is asked for. Empty: the readers' default port.
    std::string ConfigPath;
    // windows.conf: the window's place and size and the zoom of each host.
    // Empty keeps them for the run only.
    QString SettingsPath;
    // Puts the window where it was and reads the zoom of each host.
    void LoadWindowSettings();
    // Where the save dialog of a download starts.
    QString DownloadFolder;

    // The windows the tool bar opens; they belong to the program start.
    void SetServerWindow(TfmHTTPServerMain* serverWindow);
    void SetConfigDialog(QDialog* configDialog) { FConfigDialog = configDialog; }

    // What reaches the current tab's view, replaceable so that tests can
    // drive the window without loading pages.
    std::function<void(const QString& url)> BrowserNavigate;
    std::function<void()> BrowserStop;
    std::function<void()> BrowserBack;
    std::function<void()> BrowserForward;
    std::function<void()> BrowserReload;
    std::function<bool()> BrowserCanGoBack;
    std::function<bool()> BrowserCanGoForward;
    // Asks for a user name and password for a server's realm, modally; user
    // comes in with a name to offer. False when the user cancels. Replaceable
    // in tests like the other dialogs.
    std::function<bool(const QString& host, const QString& realm, QString& user, QString& password)>
        AskLogin;
    // Asks before a reload sends a form again; true to send it.
    std::function<bool()> AskResend;
    // The save dialog of a download, starting at the offered path; empty
    // when the user cancels.
    std::function<QString(const QString& offered)> AskSaveFile;
    // The save dialog of "Save page as": the path, and whether the page goes
    // into one file (single) or an HTML file with a folder of its parts.
    std::function<QString(const QString& offered, bool& singleFile)> AskSavePage;

    // The current tab's history as the engine keeps it.
    QStringList History() const;
    int HistoryIndex() const;
    bool AddressNavigation() const { return FAddressNavigation; }

    TBrowserTab* CurrentTab() const;
    TBrowserTab* Tab(int index) const;
    // A new tab after the current one, shown at once or behind it.
    TBrowserTab* AddTab(bool show);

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
    QTabWidget* Tabs = nullptr;
    // The current tab's view and page.
    QWebEngineView* WebBrowser1 = nullptr;
    TWebBrowserPage* WebBrowser1Page = nullptr;
    TFindBar* FindBar = nullptr;
    TDownloadsWindow* Downloads = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBar1Panel = nullptr;
    QProgressBar* LoadProgress = nullptr;
    // The last download's progress; a click opens the Downloads list.
    QLabel* lbDownload = nullptr;
    // Off, or the address the Internal Server serves.
    QLabel* lbServerState = nullptr;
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
    QAction* acNewTab = nullptr;
    QAction* acCloseTab = nullptr;
    QAction* acNextTab = nullptr;
    QAction* acPreviousTab = nullptr;
    QAction* acFind = nullptr;
    QAction* acZoomIn = nullptr;
    QAction* acZoomOut = nullptr;
    QAction* acZoomReset = nullptr;
    QAction* acViewSource = nullptr;
    QAction* acDevTools = nullptr;
    QAction* acSavePage = nullptr;
    QAction* acDownloads = nullptr;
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
    // A main-frame navigation of the current tab is about to load url.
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

    void NewTabClick();
    void CloseTab(int index);
    void NextTabClick();
    void PreviousTabClick();
    void FindClick();
    void ZoomBy(int direction);
    void ViewSourceClick();
    void DevToolsClick();
    void SavePageClick();
    void DownloadsClick();
    // The engine hands over a download, or a page being saved.
    void DownloadRequested(QWebEngineDownloadRequest* download);
    // The Internal Server went on or off.
    void ServerStateChanged();
    // The off-server page's button: switches the Internal Server on as its
    // window's Activate box does.
    void SwitchServerOnClick();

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
    void CreateBrowserActions();
    void FormCreate();
    void FormDestroy();
    void SetStopPicture(int index);
    // The drop-down list's rule for the window's own navigations: the
    // address goes to the top, a known one (in any letter case) moved there.
    void MoveToTopOfList(const QString& url);
    QToolButton* AddToolButton(const char* name);

    // Tabs and what follows the current one.
    void WireTab(TBrowserTab* tab);
    void TabBeforeNavigate(TBrowserTab* tab, const QUrl& url);
    void TabLoadingChanged(TBrowserTab* tab, const QWebEngineLoadingInfo& info);
    void CurrentTabChanged();
    void UpdateWindowTitle();
    void UpdateTabText(TBrowserTab* tab);
    void ApplyZoom(TBrowserTab* tab);
    bool ServerActive() const;
    void FollowDownload(QWebEngineDownloadRequest* download);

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

    // The address box and its list as they were before the navigation that
    // has not shown a page yet: a navigation that ends as a download leaves
    // them as they were.
    struct TBeforeNavigation {
        TBrowserTab* Tab = nullptr;
        QStringList List;
        QString Address;
    };
    TBeforeNavigation FBeforeNavigation;

    // Zoom factors per host, as windows.conf keeps them.
    QHash<QString, double> FZoom;

    bool FAddressNavigation = false;
    // Guarded: the program start destroys the server window first.
    QPointer<TfmHTTPServerMain> FServerWindow;
    QDialog* FConfigDialog = nullptr;
};
