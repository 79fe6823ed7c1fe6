#include "shell/browser_tab.h"

#include <QWebEngineLoadingInfo>

#include "shell/browser_trust.h"

bool TWebBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                              bool isMainFrame) {
    if (isMainFrame && OnBeforeNavigate) {
        OnBeforeNavigate(url, type);
    }
    return true;
}

QWebEnginePage* TWebBrowserPage::createWindow(WebWindowType type) {
    return OnCreateWindow ? OnCreateWindow(type) : nullptr;
}

void TMainFrameMethods::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        LastMethod = info.requestMethod();
    }
}

TBrowserTab::TBrowserTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BrowserTab"));
    FStack = new QStackedLayout(this);
    FStack->setContentsMargins(0, 0, 0, 0);
    FStack->setStackingMode(QStackedLayout::StackOne);
    WebBrowser1 = new QWebEngineView(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    Page = new TWebBrowserPage(WebBrowser1);
    TrustLocalAuthority(*Page);
    Page->setObjectName(QStringLiteral("WebBrowser1Page"));
    FMethods = new TMainFrameMethods(Page);
    Page->setUrlRequestInterceptor(FMethods);
    WebBrowser1->setPage(Page);
    OffServer = new TOffServerPage(this);
    FStack->addWidget(WebBrowser1);
    FStack->addWidget(OffServer);
    FStack->setCurrentWidget(WebBrowser1);
    // The method of the request that brought the page, taken when the page
    // has come: a reload that is answered from the cache sends nothing.
    connect(Page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
            info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            FShownFromPost = FMethods->LastMethod == "POST";
        }
    });
}

TBrowserTab::~TBrowserTab() {
    if (DevTools) {
        delete DevTools.data();
    }
    // The interceptor goes with the page; the page must not call it on the way.
    Page->setUrlRequestInterceptor(nullptr);
}

void TBrowserTab::ShowOffServer(const QUrl& url) {
    OffServer->ShowFor(url);
    FStack->setCurrentWidget(OffServer);
}

void TBrowserTab::HideOffServer() {
    FStack->setCurrentWidget(WebBrowser1);
}
