#pragma once

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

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

// Asks the main window to load its first page once the event loop runs.
inline constexpr QEvent::Type WM_STARTPAGE = static_cast<QEvent::Type>(0x1400);

// The default address: the root of this machine over HTTP.
inline constexpr const char* kDefaultAddress = "http://localhost";

// The browser main window.
class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The windows the tool bar opens; they belong to the program start.
    void SetServerWindow(QWidget* serverWindow) { FServerWindow = serverWindow; }
    void SetConfigDialog(QDialog* configDialog) { FConfigDialog = configDialog; }

    // What reaches the browser view, replaceable so that tests can drive the
    // history without loading pages.
    std::function<void(const QString& url)> BrowserNavigate;
    std::function<void()> BrowserStop;

    const QStringList& History() const { return FHistory; }
    int HistoryIndex() const { return FHistoryIndex; }
    bool AddressNavigation() const { return FAddressNavigation; }

    // Controls and components, by the names of the window definition.
    QWidget* CoolBar1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QLabel* AddressBand = nullptr;
    QComboBox* URLs = nullptr;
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
    void FormCreate();
    void FormDestroy();
    void SetStopPicture(int index);
    QToolButton* AddToolButton(const char* name);

    QStringList FHistory;
    int FHistoryIndex = -1;
    bool FAddressNavigation = false;
    QWidget* FServerWindow = nullptr;
    QDialog* FConfigDialog = nullptr;
};
