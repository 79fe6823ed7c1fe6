// The main window's browser beyond the tool bar: tabs, find in page, zoom,
// page source, developer tools, downloads and the page it shows while the
// Internal Server is off.
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <algorithm>
#include <cmath>

#include "shell/devtools_window.h"
#include "shell/main_form.h"
#include "shell/server_window.h"

namespace {

constexpr double kZoomSteps[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                 1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
const QString kCaption = QStringLiteral("Veskara Browser 1.0 - made by the Veskara developers");
const QString kZoomGroup = QStringLiteral("Zoom");

// A page title as a file name: without the characters file systems or
// shells trip over.
QString FileNameFor(const QString& title) {
    QString name = title.trimmed();
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.category() == QChar::Other_Control) {
            c = QLatin1Char('_');
        }
    }
    name = name.left(80);
    return name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("page") : name;
}

}  // namespace

double NextZoomFactor(double factor, int direction) {
    if (direction > 0) {
        for (double step : kZoomSteps) {
            if (step > factor + 1e-3) {
                return step;
            }
        }
        return kZoomSteps[std::size(kZoomSteps) - 1];
    }
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
        if (*it < factor - 1e-3) {
            return *it;
        }
    }
    return kZoomSteps[0];
}

QString UserDownloadFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

void TMainForm::CreateBrowserActions() {
    auto make = [this](const char* name, const QString& text, QList<QKeySequence> keys, auto slot) {
        auto* action = new QAction(text, ActionList1);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        // The window's keys work wherever the focus is, the page included.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    acNewTab = make("acNewTab", QStringLiteral("New &tab"), {QKeySequence(Qt::CTRL | Qt::Key_T)},
                    &TMainForm::NewTabClick);
    acCloseTab = make("acCloseTab", QStringLiteral("&Close tab"),
                      {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)},
                      [this] { CloseTab(Tabs->currentIndex()); });
    acNextTab =
        make("acNextTab", QStringLiteral("Ne&xt tab"),
             {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
             &TMainForm::NextTabClick);
    acPreviousTab = make("acPreviousTab", QStringLiteral("Pre&vious tab"),
                         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                          QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                         &TMainForm::PreviousTabClick);
    acFind = make("acFind", QStringLiteral("&Find in page..."),
                  {QKeySequence(Qt::CTRL | Qt::Key_F)}, &TMainForm::FindClick);
    acZoomIn = make("acZoomIn", QStringLiteral("Zoom &in"),
                    {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                    [this] { ZoomBy(1); });
    acZoomOut = make("acZoomOut", QStringLiteral("Zoom &out"),
                     {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { ZoomBy(-1); });
    acZoomReset = make("acZoomReset", QStringLiteral("&Actual size"),
                       {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { ZoomBy(0); });
    acViewSource = make("acViewSource", QStringLiteral("Page &source"),
                        {QKeySequence(Qt::CTRL | Qt::Key_U)}, &TMainForm::ViewSourceClick);
    acDevTools = make("acDevTools", QStringLiteral("&Developer tools"),
                      {QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)},
                      &TMainForm::DevToolsClick);
    acSavePage = make("acSavePage", QStringLiteral("&Save page as..."),
                      {QKeySequence(Qt::CTRL | Qt::Key_S)}, &TMainForm::SavePageClick);
    acDownloads =
        make("acDownloads", QStringLiteral("&Downloads"),
             {QKeySequence(Qt::CTRL | Qt::Key_J), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y)},
             &TMainForm::DownloadsClick);
}

void TMainForm::LoadWindowSettings() {
    if (SettingsPath.isEmpty()) {
        return;
    }
    QSettings settings(SettingsPath, QSettings::IniFormat);
    const QByteArray geometry = settings.value(QStringLiteral("MainWindow/Geometry")).toByteArray();
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    }
    settings.beginGroup(kZoomGroup);
    for (const QString& host : settings.childKeys()) {
        bool ok = false;
        const double factor = settings.value(host).toDouble(&ok);
        if (ok && factor >= kZoomSteps[0] && factor <= kZoomSteps[std::size(kZoomSteps) - 1]) {
            FZoom.insert(host, factor);
        }
    }
}

void TMainForm::SetServerWindow(TfmHTTPServerMain* serverWindow) {
    FServerWindow = serverWindow;
    if (FServerWindow) {
        connect(FServerWindow, &TfmHTTPServerMain::ActiveChanged, this,
                &TMainForm::ServerStateChanged);
    }
    ServerStateChanged();
}

TBrowserTab* TMainForm::CurrentTab() const {
    return qobject_cast<TBrowserTab*>(Tabs->currentWidget());
}

TBrowserTab* TMainForm::Tab(int index) const {
    return qobject_cast<TBrowserTab*>(Tabs->widget(index));
}

TBrowserTab* TMainForm::AddTab(bool show) {
    auto* tab = new TBrowserTab(Tabs);
    WireTab(tab);
    const int at = Tabs->count() == 0 ? 0 : Tabs->currentIndex() + 1;
    Tabs->insertTab(at, tab, QStringLiteral("New tab"));
    Tabs->setTabsClosable(Tabs->count() > 1);
    if (show) {
        Tabs->setCurrentIndex(at);
    }
    return tab;
}

void TMainForm::WireTab(TBrowserTab* tab) {
    tab->Page->OnBeforeNavigate = [this, tab](const QUrl& url, QWebEnginePage::NavigationType) {
        TabBeforeNavigate(tab, url);
    };
    // Links with a target, window.open() and a middle click open a tab.
    tab->Page->OnCreateWindow = [this](QWebEnginePage::WebWindowType type) -> QWebEnginePage* {
        return AddTab(type != QWebEnginePage::WebBrowserBackgroundTab)->Page;
    };
    connect(tab->Page, &QWebEnginePage::loadingChanged, this,
            [this, tab](const QWebEngineLoadingInfo& info) { TabLoadingChanged(tab, info); });
    connect(tab->WebBrowser1, &QWebEngineView::loadStarted, this, [this, tab] {
        tab->Loading = true;
        if (tab == CurrentTab()) {
            WebBrowser1DownloadBegin();
        }
    });
    connect(tab->WebBrowser1, &QWebEngineView::loadFinished, this, [this, tab](bool) {
        tab->Loading = false;
        ApplyZoom(tab);
        if (tab == CurrentTab()) {
            WebBrowser1DownloadComplete();
            lbWhy->LoadFinished(tab->WebBrowser1->url());
            BackActionUpdate();
            ForwardActionUpdate();
        }
    });
    connect(tab->WebBrowser1, &QWebEngineView::loadProgress, this, [this, tab](int percent) {
        if (tab == CurrentTab()) {
            LoadProgress->setValue(percent);
        }
    });
    connect(tab->WebBrowser1, &QWebEngineView::titleChanged, this, [this, tab] {
        UpdateTabText(tab);
        if (tab == CurrentTab()) {
            UpdateWindowTitle();
        }
    });
    connect(tab->WebBrowser1, &QWebEngineView::iconChanged, this,
            [this, tab](const QIcon& icon) { Tabs->setTabIcon(Tabs->indexOf(tab), icon); });
    connect(tab->WebBrowser1, &QWebEngineView::urlChanged, this, [this, tab](const QUrl& url) {
        ApplyZoom(tab);
        if (tab != CurrentTab()) {
            return;
        }
        BackActionUpdate();
        ForwardActionUpdate();
        // A move inside the page (an anchor, the history interface of a
        // script, Back to the same page) loads nothing and is not announced;
        // the box follows it, and a Back or Forward of the window is over.
        if (!url.isEmpty() && url.toString() != tab->Address) {
            tab->Address = url.toString();
            if (FAddressNavigation) {
                FAddressNavigation = false;
                MoveToTopOfList(tab->Address);
            }
            URLs->setEditText(tab->Address);
            StatusBar1Panel->setText(tab->Address);
        }
    });
    // The engine updates its own Back and Forward actions whenever its
    // history changes, also for moves inside a page that load nothing.
    for (QWebEnginePage::WebAction move : {QWebEnginePage::Back, QWebEnginePage::Forward}) {
        connect(tab->Page->action(move), &QAction::changed, this, [this, tab] {
            if (tab == CurrentTab()) {
                BackActionUpdate();
                ForwardActionUpdate();
            }
        });
    }
    connect(tab->Page, &QWebEnginePage::authenticationRequired, this,
            &TMainForm::WebBrowser1AuthenticationRequired);
    connect(tab->Page, &QWebEnginePage::windowCloseRequested, this,
            [this, tab] { CloseTab(Tabs->indexOf(tab)); });
    connect(tab->OffServer, &TOffServerPage::SwitchOnClicked, this,
            &TMainForm::SwitchServerOnClick);
}

void TMainForm::TabBeforeNavigate(TBrowserTab* tab, const QUrl& url) {
    tab->HideOffServer();
    if (tab == CurrentTab()) {
        WebBrowser1BeforeNavigate2(url.toString());
        return;
    }
    // A tab behind the current one loads on its own; the box is not its.
    FNavigationUrl = url;
    tab->Address = url.toString();
}

void TMainForm::TabLoadingChanged(TBrowserTab* tab, const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
        (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.isErrorPage())) {
        if (FBeforeNavigation.Tab == tab) {
            FBeforeNavigation = TBeforeNavigation();
        }
    }
    // Nothing listens on this machine's port: with the server off, that is
    // why, and the browser says so.
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
        info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain && !ServerActive() &&
        IsThisMachine(info.url())) {
        tab->ShowOffServer(info.url());
    }
}

void TMainForm::CurrentTabChanged() {
    TBrowserTab* tab = CurrentTab();
    if (tab == nullptr) {
        return;
    }
    WebBrowser1 = tab->WebBrowser1;
    WebBrowser1Page = tab->Page;
    URLs->setEditText(tab->Address);
    StatusBar1Panel->setText(tab->Address);
    if (tab->Loading) {
        WebBrowser1DownloadBegin();
    } else {
        WebBrowser1DownloadComplete();
    }
    lbWhy->NavigationStarted();
    FindBar->SetPage(tab->Page);
    BackActionUpdate();
    ForwardActionUpdate();
    UpdateWindowTitle();
}

void TMainForm::UpdateWindowTitle() {
    TBrowserTab* tab = CurrentTab();
    const QString title = tab ? tab->WebBrowser1->title() : QString();
    setWindowTitle(title.isEmpty() ? kCaption : title + QStringLiteral(" - Veskara Browser 1.0"));
}

void TMainForm::UpdateTabText(TBrowserTab* tab) {
    const int index = Tabs->indexOf(tab);
    if (index < 0) {
        return;
    }
    const QString title = tab->WebBrowser1->title();
    const QString text = title.isEmpty() ? QStringLiteral("New tab") : title;
    Tabs->setTabText(index, text.size() > 32 ? text.left(31) + QChar(0x2026) : text);
    Tabs->setTabToolTip(index, text);
}

void TMainForm::NewTabClick() {
    AddTab(true);
    URLs->clearEditText();
    URLs->setFocus(Qt::ShortcutFocusReason);
}

// The last tab stays: the window is closed with its own button.
void TMainForm::CloseTab(int index) {
    if (Tabs->count() <= 1 || index < 0 || index >= Tabs->count()) {
        return;
    }
    TBrowserTab* tab = Tab(index);
    if (FBeforeNavigation.Tab == tab) {
        FBeforeNavigation = TBeforeNavigation();
    }
    Tabs->removeTab(index);
    Tabs->setTabsClosable(Tabs->count() > 1);
    // Not at once: the request may come from the tab's own page.
    tab->deleteLater();
}

void TMainForm::NextTabClick() {
    if (Tabs->count() > 1) {
        Tabs->setCurrentIndex((Tabs->currentIndex() + 1) % Tabs->count());
    }
}

void TMainForm::PreviousTabClick() {
    if (Tabs->count() > 1) {
        Tabs->setCurrentIndex((Tabs->currentIndex() + Tabs->count() - 1) % Tabs->count());
    }
}

void TMainForm::FindClick() {
    FindBar->SetPage(CurrentTab()->Page);
    FindBar->Open();
}

void TMainForm::ApplyZoom(TBrowserTab* tab) {
    const double factor = FZoom.value(tab->WebBrowser1->url().host(), 1.0);
    if (std::abs(tab->WebBrowser1->zoomFactor() - factor) > 1e-3) {
        tab->WebBrowser1->setZoomFactor(factor);
    }
}

// Kept per host, as the pages of one site are made for one size.
void TMainForm::ZoomBy(int direction) {
    TBrowserTab* tab = CurrentTab();
    const double factor =
        direction == 0 ? 1.0 : NextZoomFactor(tab->WebBrowser1->zoomFactor(), direction);
    const QString host = tab->WebBrowser1->url().host();
    if (host.isEmpty()) {
        tab->WebBrowser1->setZoomFactor(factor);
        return;
    }
    if (std::abs(factor - 1.0) < 1e-3) {
        FZoom.remove(host);
    } else {
        FZoom.insert(host, factor);
    }
    if (!SettingsPath.isEmpty()) {
        QSettings settings(SettingsPath, QSettings::IniFormat);
        settings.beginGroup(kZoomGroup);
        if (FZoom.contains(host)) {
            settings.setValue(host, factor);
        } else {
            settings.remove(host);
        }
    }
    for (int i = 0; i < Tabs->count(); ++i) {
        ApplyZoom(Tab(i));
    }
}

void TMainForm::ViewSourceClick() {
    // The engine opens the source in a window of its own, which is a tab here.
    CurrentTab()->Page->triggerAction(QWebEnginePage::ViewSource);
}

void TMainForm::DevToolsClick() {
    TBrowserTab* tab = CurrentTab();
    if (!tab->DevTools) {
        tab->DevTools = new TDevToolsWindow(tab->Page);
    }
    tab->DevTools->show();
    tab->DevTools->raise();
    tab->DevTools->activateWindow();
}

void TMainForm::SavePageClick() {
    TBrowserTab* tab = CurrentTab();
    bool singleFile = false;
    const QString offered =
        QDir(DownloadFolder).filePath(FileNameFor(tab->WebBrowser1->title()) + ".html");
    const QString path = AskSavePage(offered, singleFile);
    if (path.isEmpty()) {
        return;
    }
    tab->Page->save(path, singleFile ? QWebEngineDownloadRequest::MimeHtmlSaveFormat
                                     : QWebEngineDownloadRequest::CompleteHtmlSaveFormat);
}

void TMainForm::DownloadsClick() {
    Downloads->show();
    Downloads->raise();
    Downloads->activateWindow();
}

void TMainForm::DownloadRequested(QWebEngineDownloadRequest* download) {
    if (download->isSavePageDownload()) {
        // The path is the one "Save page as" asked for.
        if (download->state() == QWebEngineDownloadRequest::DownloadRequested) {
            download->accept();
        }
        Downloads->Add(download);
        FollowDownload(download);
        return;
    }
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested) {
        return;
    }
    TBrowserTab* tab = nullptr;
    for (int i = 0; i < Tabs->count(); ++i) {
        if (Tab(i)->Page == download->page()) {
            tab = Tab(i);
        }
    }
    // A navigation that ends as a download shows no page: the address box,
    // its list and the history stay as they were.
    if (tab != nullptr && FBeforeNavigation.Tab == tab) {
        URLs->clear();
        URLs->addItems(FBeforeNavigation.List);
        const QWebEngineHistory* history = tab->WebBrowser1->history();
        tab->Address = history->count() > 0 ? history->currentItem().url().toString() : QString();
        if (tab == CurrentTab()) {
            URLs->setEditText(tab->Address);
            StatusBar1Panel->setText(tab->Address);
        }
        FBeforeNavigation = TBeforeNavigation();
        FAddressNavigation = false;
    }
    const QString offered = QDir(DownloadFolder).filePath(download->downloadFileName());
    const QString path = AskSaveFile(offered);
    // A tab that a link opened only for this download goes again.
    if (tab != nullptr && tab->WebBrowser1->history()->count() == 0 && Tabs->count() > 1) {
        CloseTab(Tabs->indexOf(tab));
    }
    if (path.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo file(path);
    download->setDownloadDirectory(file.absolutePath());
    download->setDownloadFileName(file.fileName());
    download->accept();
    Downloads->Add(download);
    FollowDownload(download);
}

void TMainForm::FollowDownload(QWebEngineDownloadRequest* download) {
    auto update = [this, download] {
        const QString name = download->downloadFileName().toHtmlEscaped();
        QString text;
        switch (download->state()) {
            case QWebEngineDownloadRequest::DownloadCompleted:
                text = QStringLiteral("%1 downloaded").arg(name);
                break;
            case QWebEngineDownloadRequest::DownloadCancelled:
                text = QStringLiteral("%1: download cancelled").arg(name);
                break;
            case QWebEngineDownloadRequest::DownloadInterrupted:
                text = QStringLiteral("%1: download failed (%2)")
                           .arg(name, download->interruptReasonString().toHtmlEscaped());
                break;
            default:
                text = QStringLiteral("Downloading %1: %2")
                           .arg(name, DownloadStateText(*download).toHtmlEscaped());
        }
        lbDownload->setText(QStringLiteral("<a href=\"downloads\">%1</a>").arg(text));
        lbDownload->setToolTip(QStringLiteral("Show the Downloads list"));
        lbDownload->show();
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, update);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, update);
    update();
}

bool TMainForm::ServerActive() const {
    return FServerWindow != nullptr && FServerWindow->Controller().Active();
}

void TMainForm::ServerStateChanged() {
    if (!ServerActive()) {
        lbServerState->setText(QStringLiteral("Internal Server: off"));
        return;
    }
    const int port = FServerWindow->Controller().HTTPServer().Bindings[0].Port;
    lbServerState->setText(QStringLiteral("Internal Server: serving %1").arg(DefaultAddress(port)));
    // The pages that failed because it was off come now.
    for (int i = 0; i < Tabs->count(); ++i) {
        TBrowserTab* tab = Tab(i);
        if (tab->OffServerShown()) {
            const QUrl url = tab->OffServer->FailedUrl();
            tab->HideOffServer();
            tab->WebBrowser1->load(url);
        }
    }
}

void TMainForm::SwitchServerOnClick() {
    if (FServerWindow == nullptr) {
        return;
    }
    // As the user would: the server window reads server.conf as it is shown,
    // then its switch goes on, and its log shows what happened.
    ToolButton2Click();
    if (!ServerActive()) {
        FServerWindow->cbActive->click();
    }
    if (ServerActive()) {
        raise();
        activateWindow();
    }
}
