#pragma once

#include <QByteArray>
#include <QPointer>
#include <QStackedLayout>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>
#include <functional>

#include "shell/off_server_page.h"

// The page of a tab's view: every main-frame navigation, whatever started it
// (typed address, link, form, reload, back or forward), is announced before
// it is loaded, and a link or script that asks for a window gets a new tab.
class TWebBrowserPage : public QWebEnginePage {
    Q_OBJECT
  public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QUrl& url, NavigationType type)> OnBeforeNavigate;
    std::function<QWebEnginePage*(WebWindowType type)> OnCreateWindow;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// Notes the method of each main-frame request of one page: a page that a
// POST brought asks before a reload sends its form again.
class TMainFrameMethods : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    QByteArray LastMethod;
};

// One tab of the browser: its view, which keeps the name WebBrowser1, and the
// page the browser shows in its place when the Internal Server is off.
class TBrowserTab : public QWidget {
    Q_OBJECT
  public:
    explicit TBrowserTab(QWidget* parent = nullptr);
    ~TBrowserTab() override;

    QWebEngineView* WebBrowser1 = nullptr;
    TWebBrowserPage* Page = nullptr;
    TOffServerPage* OffServer = nullptr;

    // The address the tab's last navigation announced: what the address
    // box shows while the tab is the current one.
    QString Address;
    // The page shown came from a POST.
    bool ShownFromPost() const { return FShownFromPost; }
    // The method of the main-frame request last sent, empty before any.
    QByteArray LastMethod() const { return FMethods->LastMethod; }
    bool OffServerShown() const { return FStack->currentWidget() == OffServer; }
    void ShowOffServer(const QUrl& url);
    void HideOffServer();
    // A page is loading in the tab.
    bool Loading = false;
    // The tab's developer tools window, while open.
    QPointer<QWidget> DevTools;

  private:
    TMainFrameMethods* FMethods = nullptr;
    QStackedLayout* FStack = nullptr;
    bool FShownFromPost = false;
};
