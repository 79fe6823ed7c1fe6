#include "shell/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <algorithm>

#include "server/server_config.h"
#include "shell/about_box.h"
#include "shell/browser_trust.h"
#include "shell/login_dialog.h"
#include "shell/server_window.h"

namespace {

// Positions in the picture lists.
enum : int {
    kBackImage = 0,
    kForwardImage = 1,
    kStopImage = 2,
    kRefreshImage = 3,
    kLoadingImage = 4,
    kConfigImage = 5,
    kServerImage = 6
};

QStringList ImageFiles(const char* suffix) {
    QStringList files;
    for (const char* name :
         {"back", "forward", "stop", "refresh", "stop_loading", "config", "server"}) {
        files << QStringLiteral(":/shell/images/%1%2.svg")
                     .arg(QLatin1String(name), QLatin1String(suffix));
    }
    return files;
}

const QSize kPictureSize(30, 20);

// A server and its realm: credentials are kept per protection space, as
// browsers keep them.
QString ProtectionSpace(const QUrl& url, const QString& realm) {
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme() == "https" ? 443 : 80)) + QLatin1Char('\n') +
           realm;
}

QString HostText(const QUrl& url) {
    return url.port() < 0 ? url.host()
                          : url.host() + QLatin1Char(':') + QString::number(url.port());
}

}  // namespace

QString DefaultAddress(int port) {
    const QString root = QStringLiteral("http://localhost");
    if (port <= 0 || port == 80 || port > 65535) {
        return root;
    }
    return root + QLatin1Char(':') + QString::number(port);
}

void TAddressBox::focusOutEvent(QFocusEvent* event) {
    FLosingFocus = true;
    QComboBox::focusOutEvent(event);
    FLosingFocus = false;
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    InitShellResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Veskara Browser 1.0 - made by the Veskara developers"));
    CreateActions();
    CreateBrowserActions();
    CreateToolBar();
    CreateAddressBox();
    CreateBrowser();
    CreateStatusBar();
    CreateMenus();
    CreateShortcuts();
    // The first tab once everything that follows the current tab exists.
    AddTab(true);

    resize(590, 493);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FormCreate();
}

// The actions and their pictures, shared by the tool bar and the menus.
void TMainForm::CreateActions() {
    NavigatorImages =
        new TImageList(QStringLiteral("NavigatorImages"), ImageFiles(""), kPictureSize, this);
    NavigatorHotImages = new TImageList(QStringLiteral("NavigatorHotImages"), ImageFiles("_hot"),
                                        kPictureSize, this);

    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    auto makeAction = [this](const char* name, const QString& text, int picture) {
        auto* action = new QAction(NavigatorIcon(*NavigatorImages, *NavigatorHotImages, picture),
                                   text, ActionList1);
        action->setObjectName(QLatin1String(name));
        action->setProperty("ImageIndex", picture);
        return action;
    };
    BackAction = makeAction("BackAction", QStringLiteral("Back"), kBackImage);
    ForwardAction = makeAction("ForwardAction", QStringLiteral("Forward"), kForwardImage);
    ForwardAction->setEnabled(false);
    StopAction = makeAction("StopAction", QStringLiteral("Stop"), kStopImage);
    RefreshAction = makeAction("RefreshAction", QStringLiteral("Refresh"), kRefreshImage);
    connect(BackAction, &QAction::triggered, this, &TMainForm::BackClick);
    connect(ForwardAction, &QAction::triggered, this, &TMainForm::ForwardClick);
    connect(StopAction, &QAction::triggered, this, &TMainForm::StopClick);
    connect(RefreshAction, &QAction::triggered, this, &TMainForm::RefreshClick);
}

void TMainForm::CreateToolBar() {
    // The band container: the tool bar in the first band, the address box in the second.
    CoolBar1 = new QWidget(this);
    CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    auto* bands = new QVBoxLayout(CoolBar1);
    bands->setContentsMargins(2, 2, 2, 2);
    bands->setSpacing(2);

    ToolBar1 = new QToolBar(CoolBar1);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(kPictureSize);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    BackBtn = AddToolButton("BackBtn");
    BackBtn->setDefaultAction(BackAction);
    ForwardBtn = AddToolButton("ForwardBtn");
    ForwardBtn->setDefaultAction(ForwardAction);
    StopBtn = AddToolButton("StopBtn");
    StopBtn->setDefaultAction(StopAction);
    SetStopPicture(kStopImage);
    RefreshBtn = AddToolButton("RefreshBtn");
    RefreshBtn->setDefaultAction(RefreshAction);
    ToolBar1->addSeparator()->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton2 = AddToolButton("ToolButton2");
    ToolButton2->setText(QStringLiteral("Internal Server"));
    ToolButton2->setIcon(NavigatorIcon(*NavigatorImages, *NavigatorHotImages, kServerImage));
    ToolButton2->setProperty("ImageIndex", kServerImage);
    connect(ToolButton2, &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    ToolButton3 = AddToolButton("ToolButton3");
    ToolButton3->setText(QStringLiteral("Config Server"));
    ToolButton3->setIcon(NavigatorIcon(*NavigatorImages, *NavigatorHotImages, kConfigImage));
    ToolButton3->setProperty("ImageIndex", kConfigImage);
    connect(ToolButton3, &QToolButton::clicked, this, &TMainForm::ToolButton3Click);
    bands->addWidget(ToolBar1);
}

void TMainForm::CreateAddressBox() {
    auto* addressRow = new QHBoxLayout;
    AddressBand = new QLabel(QStringLiteral("Address"), CoolBar1);
    AddressBand->setObjectName(QStringLiteral("AddressBand"));
    URLs = new TAddressBox(CoolBar1);
    URLs->setObjectName(QStringLiteral("URLs"));
    URLs->setEditable(true);
    URLs->setToolTip(QStringLiteral("URL"));
    // The window keeps the drop-down list itself, and Enter only navigates.
    URLs->setInsertPolicy(QComboBox::NoInsert);
    URLs->setCompleter(nullptr);
    URLs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    URLs->installEventFilter(this);
    connect(URLs, &QComboBox::activated, this, [this](int) {
        if (!URLs->LosingFocus()) {
            URLsClick();
        }
    });
    AddressBand->setBuddy(URLs);
    addressRow->addWidget(AddressBand);
    addressRow->addWidget(URLs, 1);
    static_cast<QVBoxLayout*>(CoolBar1->layout())->addLayout(addressRow);
    CoolBar1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TMainForm::CreateBrowser() {
    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    Tabs->setDocumentMode(true);
    Tabs->setMovable(true);
    Tabs->setElideMode(Qt::ElideRight);
    Tabs->setUsesScrollButtons(true);
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int) { CurrentTabChanged(); });
    connect(Tabs, &QTabWidget::tabCloseRequested, this, &TMainForm::CloseTab);
    FindBar = new TFindBar(this);
    Downloads = new TDownloadsWindow(this);
    Downloads->hide();
    // Every view of the program shares the engine's default profile, and
    // with it its downloads.
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
            &TMainForm::DownloadRequested);

    auto current = [this] { return CurrentTab(); };
    BrowserNavigate = [current](const QString& url) {
        current()->WebBrowser1->load(QUrl::fromUserInput(url));
    };
    BrowserStop = [current] { current()->WebBrowser1->stop(); };
    BrowserBack = [current] { current()->WebBrowser1->back(); };
    BrowserForward = [current] { current()->WebBrowser1->forward(); };
    BrowserReload = [current] { current()->WebBrowser1->reload(); };
    BrowserCanGoBack = [current] { return current()->WebBrowser1->history()->canGoBack(); };
    BrowserCanGoForward = [current] { return current()->WebBrowser1->history()->canGoForward(); };
    AskLogin = [this](const QString& host, const QString& realm, QString& user, QString& password) {
        TLoginDialog dialog(host, realm, user, this);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        user = dialog.User();
        password = dialog.Password();
        return true;
    };
    AskResend = [this] {
        return QMessageBox::question(
                   this, QStringLiteral("Send the form again?"),
                   QStringLiteral("The page shown is the answer to a form that was sent (POST). "
                                  "Loading it again sends the form's data again, and the "
                                  "script repeats what it did with them.\n\nSend the form "
                                  "again?"),
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
    };
    AskSaveFile = [this](const QString& offered) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save download"), offered);
    };
    AskSavePage = [this](const QString& offered, bool& singleFile) {
        const QString complete = QStringLiteral("Web page, complete (*.html *.htm)");
        const QString single = QStringLiteral("Web page, single file (*.mhtml)");
        QString chosen = complete;
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save page as"), offered, complete + ";;" + single, &chosen);
        singleFile = chosen == single;
        return path;
    };
    DownloadFolder = UserDownloadFolder();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainFormClient"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(CoolBar1);
    column->addWidget(Tabs, 1);
    column->addWidget(FindBar);
    setCentralWidget(central);
}

void TMainForm::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1Panel = new QLabel(StatusBar1);
    StatusBar1Panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    StatusBar1->addWidget(StatusBar1Panel, 1);
    lbWhy = new TWhyLink(StatusBar1);
    lbWhy->Requests = [this]() -> const TRequestRecordRing* {
        return FServerWindow ? &FServerWindow->Controller().Requests() : nullptr;
    };
    lbWhy->OpenRequest = [this](uint64_t id) {
        if (FServerWindow) FServerWindow->ShowRequest(id);
    };
    StatusBar1->addWidget(lbWhy);
    lbDownload = new QLabel(StatusBar1);
    lbDownload->setObjectName(QStringLiteral("lbDownload"));
    lbDownload->setTextFormat(Qt::RichText);
    lbDownload->hide();
    connect(lbDownload, &QLabel::linkActivated, this, &TMainForm::DownloadsClick);
    StatusBar1->addPermanentWidget(lbDownload);
    lbServerState = new QLabel(StatusBar1);
    lbServerState->setObjectName(QStringLiteral("lbServerState"));
    StatusBar1->addPermanentWidget(lbServerState);
    // The load progress sits at the right end, shown only while a page
    // loads; the address panel and the "Why?" link keep the left.
    LoadProgress = new QProgressBar(StatusBar1);
    LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
    LoadProgress->setRange(0, 100);
    LoadProgress->setTextVisible(false);
    LoadProgress->setFixedSize(100, std::max(8, StatusBar1->fontMetrics().height() - 4));
    LoadProgress->hide();
    StatusBar1->addPermanentWidget(LoadProgress);
    setStatusBar(StatusBar1);
    ServerStateChanged();
}

void TMainForm::CreateMenus() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = MainMenu1->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    Exit1 = file->addAction(QStringLiteral("E&xit"), this, &TMainForm::Exit1Click);
    Exit1->setObjectName(QStringLiteral("Exit1"));
    file->insertAction(Exit1, acNewTab);
    file->insertAction(Exit1, acCloseTab);
    file->insertSeparator(Exit1);
    file->insertAction(Exit1, acSavePage);
    file->insertAction(Exit1, acDownloads);
    file->insertSeparator(Exit1);
    QMenu* view = MainMenu1->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("View1"));
    Toolbar3 = view->addAction(QStringLiteral("&Toolbar"));
    Toolbar3->setObjectName(QStringLiteral("Toolbar3"));
    Toolbar3->setCheckable(true);
    Toolbar3->setChecked(true);
    // The handler toggles the mark itself, so the click must not do it first.
    connect(Toolbar3, &QAction::triggered, this, [this] {
        Toolbar3->setChecked(!Toolbar3->isChecked());
        Toolbar3Click();
    });
    Statusbar2 = view->addAction(QStringLiteral("Status &Bar"));
    Statusbar2->setObjectName(QStringLiteral("Statusbar2"));
    Statusbar2->setCheckable(true);
    Statusbar2->setChecked(true);
    connect(Statusbar2, &QAction::triggered, this, [this] {
        Statusbar2->setChecked(!Statusbar2->isChecked());
        Statusbar2Click();
    });
    view->addSeparator();
    view->addAction(StopAction);
    view->addAction(RefreshAction);
    view->addSeparator();
    view->addAction(acFind);
    view->addAction(acZoomIn);
    view->addAction(acZoomOut);
    view->addAction(acZoomReset);
    view->addSeparator();
    view->addAction(acViewSource);
    view->addAction(acDevTools);
    view->addSeparator();
    view->addAction(acNextTab);
    view->addAction(acPreviousTab);
    QMenu* go = MainMenu1->addMenu(QStringLiteral("&Go"));
    go->setObjectName(QStringLiteral("Go1"));
    go->addAction(BackAction);
    go->addAction(ForwardAction);
    QMenu* help = MainMenu1->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    About1 = help->addAction(QStringLiteral("&About..."), this, &TMainForm::About1Click);
    About1->setObjectName(QStringLiteral("About1"));
    setMenuBar(MainMenu1);
}

void TMainForm::CreateShortcuts() {
    // Alt+Left and Alt+Right reach the window wherever the focus is, the
    // browser view included.
    auto* altLeft = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(altLeft, &QShortcut::activated, this,
            [this] { FormKeyDown(Qt::Key_Left, Qt::AltModifier); });
    auto* altRight = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), this);
    connect(altRight, &QShortcut::activated, this,
            [this] { FormKeyDown(Qt::Key_Right, Qt::AltModifier); });

    // The keys every browser knows. The actions belong to the window too, so
    // that their keys work with the tool bar hidden.
    RefreshAction->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
    StopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    addAction(RefreshAction);
    addAction(StopAction);
    addAction(Exit1);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::ALT | Qt::Key_D)}) {
        auto* address = new QShortcut(keys, this);
        connect(address, &QShortcut::activated, this, [this] {
            URLs->setFocus(Qt::ShortcutFocusReason);
            URLs->lineEdit()->selectAll();
        });
    }
}

TMainForm::~TMainForm() {
    FormDestroy();
}

QToolButton* TMainForm::AddToolButton(const char* name) {
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(76, 40);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(30, 20));
    // Captions such as "Internal Server" must fit the fixed button width.
    QFont caption = button->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.8);
    button->setFont(caption);
    ToolBar1->addWidget(button);
    return button;
}

void TMainForm::FormCreate() {
    BackActionUpdate();
    ForwardActionUpdate();
    QCoreApplication::postEvent(this, new QEvent(WM_STARTPAGE));
}

void TMainForm::FormDestroy() {
    // The tabs go before the window's other parts, which their signals reach.
    disconnect(Tabs, nullptr, this, nullptr);
    while (Tabs->count() > 0) {
        delete Tabs->widget(0);
    }
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == WM_STARTPAGE) {
        TServerSettings settings;
        settings.Port = DefaultServerPort();
        if (!ConfigPath.empty())
            settings = ReadServerSettingsFile(ConfigPath, "", TSettingsReader::ServerWindow);
        URLs->setEditText(DefaultAddress(settings.Port));
        NavigateToAddress();
        OfferHttpsAddress(*URLs, settings.HttpsPort);
        return true;
    }
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == URLs && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            URLsKeyDown(Qt::Key_Return);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event->key(), event->modifiers());
    QMainWindow::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        if (!SettingsPath.isEmpty()) {
            QSettings settings(SettingsPath, QSettings::IniFormat);
            settings.setValue(QStringLiteral("MainWindow/Geometry"), saveGeometry());
        }
        emit Closed();
    }
}

void TMainForm::NavigateToAddress() {
    FAddressNavigation = true;
    BrowserNavigate(URLs->currentText());
}

void TMainForm::URLsClick() {
    NavigateToAddress();
}

void TMainForm::URLsKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        NavigateToAddress();
    }
}

// The page shown, not the address box's text, which may be half typed. A
// reload is the window's navigation too: its address goes to the top of the
// list.
void TMainForm::RefreshClick() {
    TBrowserTab* tab = CurrentTab();
    if (tab->OffServerShown()) {
        FAddressNavigation = true;
        BrowserNavigate(tab->OffServer->FailedUrl().toString());
        return;
    }
    if (tab->ShownFromPost() && !AskResend()) {
        return;
    }
    FAddressNavigation = true;
    BrowserReload();
}

// The engine's own history: it keeps an address visited twice twice, so
// Back goes where the user came from.
void TMainForm::BackClick() {
    // The action is disabled at the start; a click that still arrives (from
    // a stale state) goes nowhere.
    if (!BrowserCanGoBack()) {
        return;
    }
    FAddressNavigation = true;
    BrowserBack();
}

void TMainForm::ForwardClick() {
    if (!BrowserCanGoForward()) {
        return;
    }
    FAddressNavigation = true;
    BrowserForward();
}

void TMainForm::StopClick() {
    BrowserStop();
}

void TMainForm::BackActionUpdate() {
    BackAction->setEnabled(Tabs->count() > 0 && BrowserCanGoBack());
}

void TMainForm::ForwardActionUpdate() {
    ForwardAction->setEnabled(Tabs->count() > 0 && BrowserCanGoForward());
}

QStringList TMainForm::History() const {
    QStringList urls;
    for (const QWebEngineHistoryItem& item : CurrentTab()->WebBrowser1->history()->items()) {
        urls << item.url().toString();
    }
    return urls;
}

int TMainForm::HistoryIndex() const {
    return CurrentTab()->WebBrowser1->history()->currentItemIndex();
}

void TMainForm::WebBrowser1BeforeNavigate2(const QString& url) {
    TBrowserTab* tab = CurrentTab();
    lbWhy->NavigationStarted();
    FNavigationUrl = QUrl(url);
    for (TCredentials& credentials : FCredentials) {
        credentials.OfferedFor.clear();
    }
    QStringList list;
    for (int i = 0; i < URLs->count(); ++i) {
        list << URLs->itemText(i);
    }
    FBeforeNavigation = TBeforeNavigation{tab, list, tab->Address};
    tab->Address = url;
    if (FAddressNavigation) {
        FAddressNavigation = false;
        MoveToTopOfList(url);
    }
    URLs->setEditText(url);
    StatusBar1Panel->setText(url);
    BackActionUpdate();
    ForwardActionUpdate();
}

void TMainForm::MoveToTopOfList(const QString& url) {
    const int entry = URLs->findText(url, Qt::MatchFixedString);
    if (entry >= 0) {
        const QString text = URLs->itemText(entry);
        URLs->removeItem(entry);
        URLs->insertItem(0, text);
    } else {
        URLs->insertItem(0, url);
    }
}

void TMainForm::WebBrowser1AuthenticationRequired(const QUrl& url, QAuthenticator* authenticator) {
    QString user;
    QString password;
    if (!CredentialsFor(url, authenticator->realm(), user, password)) {
        // A null authenticator cancels: the engine shows the server's own
        // answer instead of trying again.
        *authenticator = QAuthenticator();
        return;
    }
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

bool TMainForm::CredentialsFor(const QUrl& url, const QString& realm, QString& user,
                               QString& password) {
    const QString space = ProtectionSpace(url, realm);
    user.clear();
    password.clear();
    if (auto kept = FCredentials.find(space); kept != FCredentials.end()) {
        if (kept->OfferedFor != url) {
            kept->OfferedFor = url;
            user = kept->User;
            password = kept->Password;
            return true;
        }
        user = kept->User;
        FCredentials.erase(kept);
    }
    // A part of the page (the icon the engine asks for after every load, an
    // image) never asks on its own.
    const bool page =
        url.adjusted(QUrl::RemoveFragment) == FNavigationUrl.adjusted(QUrl::RemoveFragment);
    if (!page || !AskLogin(HostText(url), realm, user, password)) {
        return false;
    }
    FCredentials.insert(space, TCredentials{user, password, url});
    return true;
}

void TMainForm::SetStopPicture(int index) {
    StopAction->setIcon(NavigatorIcon(*NavigatorImages, *NavigatorHotImages, index));
    StopBtn->setProperty("ImageIndex", index);
}

void TMainForm::WebBrowser1DownloadBegin() {
    SetStopPicture(kLoadingImage);
    LoadProgress->setValue(0);
    LoadProgress->show();
}

void TMainForm::WebBrowser1DownloadComplete() {
    SetStopPicture(kStopImage);
    LoadProgress->hide();
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
    if ((shift & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) !=
        Qt::AltModifier) {
        return;
    }
    if (key == Qt::Key_Right && ForwardBtn->isEnabled()) {
        ForwardBtn->click();
    } else if (key == Qt::Key_Left && BackBtn->isEnabled()) {
        BackBtn->click();
    }
}

void TMainForm::Toolbar3Click() {
    Toolbar3->setChecked(!Toolbar3->isChecked());
    CoolBar1->setVisible(Toolbar3->isChecked());
}

void TMainForm::Statusbar2Click() {
    Statusbar2->setChecked(!Statusbar2->isChecked());
    StatusBar1->setVisible(Statusbar2->isChecked());
}

void TMainForm::ToolButton2Click() {
    if (FServerWindow == nullptr) {
        return;
    }
    FServerWindow->show();
    FServerWindow->raise();
    FServerWindow->activateWindow();
}

void TMainForm::ToolButton3Click() {
    if (FConfigDialog != nullptr) {
        FConfigDialog->exec();
    }
}

void TMainForm::About1Click() {
    TAboutBox aboutBox;
    aboutBox.exec();
}

void TMainForm::Exit1Click() {
    close();
}
