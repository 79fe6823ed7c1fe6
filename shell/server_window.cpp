#include "shell/server_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <exception>

#include "server/program_folder.h"
#include "server/server_config.h"
#include "shell/veskara_application.h"

namespace {

// The port field takes a number from 0 to 65535 (0: the system picks one).
// Other characters pass, so that the change handler can drop them from a
// pasted text; a number beyond the range is refused as typed.
class TPortValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*pos*/) const override {
        qint64 value = 0;
        for (QChar c : input) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                value = value * 10 + (c.unicode() - '0');
                if (value > 65535) {
                    return Invalid;
                }
            }
        }
        return Acceptable;
    }
};

}  // namespace

QString OneLineText(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            continue;  // CR LF is one break, shown as one space
        }
        line.append(c.unicode() < 0x20 || c.unicode() == 0x7f ? QLatin1Char(' ') : c);
    }
    return line;
}

TfmHTTPServerMain::TfmHTTPServerMain(std::string programFolder, QWidget* parent)
    : QWidget(parent), FController(std::make_unique<TServerController>(std::move(programFolder))) {
    setObjectName(QStringLiteral("fmHTTPServerMain"));
    SettingsPath = WindowSettingsPath();
    setWindowTitle(QStringLiteral("inactive"));
    ShowInformation = [](QWidget* owner, const QString& caption, const QString& text) {
        QMessageBox::information(owner, caption, text);
    };

    CreateActions();
    CreateTopRow();
    CreateRootRow();
    CreateLists();
    CreateStatusBar();
    LayOut();
    ConnectLog();
}

// The action list; the Activate switch is its one action.
void TfmHTTPServerMain::CreateActions() {
    alGeneral = new QObject(this);
    alGeneral->setObjectName(QStringLiteral("alGeneral"));
    acActivate = new QAction(QStringLiteral("&Activate"), alGeneral);
    acActivate->setObjectName(QStringLiteral("acActivate"));
    acActivate->setCheckable(true);
}

// Port, the switches and the two buttons.
void TfmHTTPServerMain::CreateTopRow() {
    FTopRow = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Port:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    edPort = new QLineEdit(QString::number(DefaultServerPort()), this);
    edPort->setObjectName(QStringLiteral("edPort"));
    edPort->setMaximumWidth(60);
    edPort->installEventFilter(this);
    edPort->setValidator(new TPortValidator(edPort));
    Label1->setBuddy(edPort);
    connect(edPort, &QLineEdit::textChanged, this, &TfmHTTPServerMain::edPortChange);
    cbActive = new QCheckBox(acActivate->text(), this);
    cbActive->setObjectName(QStringLiteral("cbActive"));
    // The box shows the action; a click runs the action's handler, which
    // decides the state the box then shows.
    connect(cbActive, &QCheckBox::clicked, this, [this] { acActivateExecute(); });
    connect(acActivate, &QAction::changed, this, &TfmHTTPServerMain::SyncActiveBox);
    cbAuthentication = new QCheckBox(QStringLiteral("Require authentication"), this);
    cbAuthentication->setObjectName(QStringLiteral("cbAuthentication"));
    cbEnableLog = new QCheckBox(QStringLiteral("Enable log"), this);
    cbEnableLog->setObjectName(QStringLiteral("cbEnableLog"));
    cbEnableLog->setChecked(true);
    Button1 = new QPushButton(QStringLiteral("About"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfmHTTPServerMain::Button1Click);
    Button2 = new QPushButton(QStringLiteral("Close"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button2, &QPushButton::clicked, this, &TfmHTTPServerMain::Button2Click);
    FTopRow->addWidget(Label1);
    FTopRow->addWidget(edPort);
    FTopRow->addSpacing(8);
    FTopRow->addWidget(cbActive);
    FTopRow->addWidget(cbAuthentication);
    FTopRow->addWidget(cbEnableLog);
    FTopRow->addStretch(1);
    FTopRow->addWidget(Button1);
    FTopRow->addWidget(Button2);
}

void TfmHTTPServerMain::CreateRootRow() {
    FRootRow = new QHBoxLayout;
    LabelRoot = new QLabel(QStringLiteral("Root"), this);
    LabelRoot->setObjectName(QStringLiteral("LabelRoot"));
    edRoot = new QLineEdit(this);
    edRoot->setObjectName(QStringLiteral("edRoot"));
    LabelRoot->setBuddy(edRoot);
    FRootRow->addWidget(LabelRoot);
    FRootRow->addWidget(edRoot, 1);
}

// The log and the session list, side by side in Panel1.
void TfmHTTPServerMain::CreateLists() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, Panel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    // The log only grows. A list view lays all its rows out again after every
    // insertion, which a log of a million lines cannot afford; a one-column
    // table of fixed row height, dressed as a list, touches only the rows it
    // shows.
    lbLog = new QTableView(Splitter1);
    lbLog->setObjectName(QStringLiteral("lbLog"));
    LogLines = new TLogListModel(lbLog);
    LogLines->setObjectName(QStringLiteral("LogLines"));
    lbLog->setModel(LogLines);
    lbLog->horizontalHeader()->hide();
    // One column as wide as the longest line (or the view), scrolled
    // sideways by pixels: a long line, such as a script error with its file
    // and line, is shown whole instead of cut off.
    lbLog->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lbLog->horizontalHeader()->setStretchLastSection(false);
    lbLog->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    lbLog->setTextElideMode(Qt::ElideNone);
    lbLog->viewport()->installEventFilter(this);
    lbLog->verticalHeader()->hide();
    lbLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lbLog->verticalHeader()->setDefaultSectionSize(lbLog->fontMetrics().height() + 2);
    lbLog->setShowGrid(false);
    lbLog->setWordWrap(false);
    lbLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lbLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbLog->setSelectionMode(QAbstractItemView::ExtendedSelection);
    acCopyLog = new QAction(QStringLiteral("Copy"), lbLog);
    acCopyLog->setObjectName(QStringLiteral("acCopyLog"));
    acCopyLog->setShortcut(QKeySequence::Copy);
    acCopyLog->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(acCopyLog, &QAction::triggered, this, &TfmHTTPServerMain::CopyLogLines);
    lbLog->addAction(acCopyLog);
    lbLog->setContextMenuPolicy(Qt::ActionsContextMenu);
    lbSessionList = new QListView(Splitter1);
    lbSessionList->setObjectName(QStringLiteral("lbSessionList"));
    SessionLines = new QStringListModel(lbSessionList);
    SessionLines->setObjectName(QStringLiteral("SessionLines"));
    lbSessionList->setModel(SessionLines);
    lbSessionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbSessionList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(lbSessionList, &QListView::doubleClicked, this,
            [this](const QModelIndex&) { lbSessionListDblClick(); });
    Splitter1->addWidget(lbLog);
    Splitter1->addWidget(lbSessionList);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    panelLayout->addWidget(Splitter1);
}

void TfmHTTPServerMain::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1Panel = new QLabel(StatusBar1);
    StatusBar1Panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    StatusBar1Panel->setMinimumWidth(50);
    StatusBar1->addWidget(StatusBar1Panel, 1);
}

// The rows from the top down: the top row, the notices, the root, the pages
// and the status bar, in the order they were made (which is also the order
// the keyboard's focus takes).
void TfmHTTPServerMain::LayOut() {
    FColumn = new QVBoxLayout(this);
    FColumn->setContentsMargins(4, 4, 4, 0);
    FColumn->addLayout(FTopRow);
    CreateNotices();
    FColumn->addLayout(FRootRow);
    CreateViews();
    FColumn->addWidget(pcViews, 1);
    FColumn->addWidget(StatusBar1);

    const int width = 620;
    resize(width, 420);
    Splitter1->setSizes({width - 190, 190});
}

// The notices under the top row, hidden until they have something to say.
void TfmHTTPServerMain::CreateNotices() {
    // Why the last activation failed, in full, until the next use of the switch.
    lbActivateStatus = new QLabel(this);
    lbActivateStatus->setObjectName(QStringLiteral("lbActivateStatus"));
    lbActivateStatus->setWordWrap(true);
    lbActivateStatus->setTextFormat(Qt::PlainText);
    lbActivateStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = lbActivateStatus->palette();
    warning.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    lbActivateStatus->setPalette(warning);
    lbActivateStatus->hide();
    FColumn->addWidget(lbActivateStatus);
    lbLogFailing = new QLabel(this);
    lbLogFailing->setObjectName(QStringLiteral("lbLogFailing"));
    lbLogFailing->setWordWrap(true);
    lbLogFailing->setTextFormat(Qt::PlainText);
    lbLogFailing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbLogFailing->setPalette(warning);
    lbLogFailing->hide();
    FColumn->addWidget(lbLogFailing);
    pnSettingsWaiting = new QFrame(this);
    pnSettingsWaiting->setObjectName(QStringLiteral("pnSettingsWaiting"));
    auto* waitingRow = new QHBoxLayout(pnSettingsWaiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    lbSettingsWaiting = new QLabel(pnSettingsWaiting);
    lbSettingsWaiting->setObjectName(QStringLiteral("lbSettingsWaiting"));
    lbSettingsWaiting->setWordWrap(true);
    lbSettingsWaiting->setTextFormat(Qt::PlainText);
    btRestartNow = new QPushButton(QStringLiteral("Restart now"), pnSettingsWaiting);
    btRestartNow->setObjectName(QStringLiteral("btRestartNow"));
    connect(btRestartNow, &QPushButton::clicked, this, &TfmHTTPServerMain::RestartNow);
    waitingRow->addWidget(lbSettingsWaiting, 1);
    waitingRow->addWidget(btRestartNow);
    pnSettingsWaiting->hide();
    FColumn->addWidget(pnSettingsWaiting);
}

// The Log, Requests and Sites pages.
void TfmHTTPServerMain::CreateViews() {
    // The lists keep their panel; the Requests view is a page beside it.
    pcViews = new QTabWidget(this);
    pcViews->setObjectName(QStringLiteral("pcViews"));
    pcViews->setDocumentMode(true);
    RequestsView = new TRequestsView(FController->Requests(), pcViews);
    RequestsView->BaseUrl = [this] {
        const TIdHTTPServer& server = FController->HTTPServer();
        const int port = server.Active() && server.Bindings.Count() > 0 ? server.Bindings[0].Port
                                                                        : edPort->text().toInt();
        return port == 80 || port == 0 ? QStringLiteral("http://localhost")
                                       : QStringLiteral("http://localhost:%1").arg(port);
    };
    TRequestReplayBar* replay = RequestsView->RequestReplay;
    replay->RunningBackend = [this] { return FController->RunningPhpBackend(); };
    replay->CompareBackends = [this] { return FController->ComparePhpBackends(); };
    replay->Send = [this](const TReplayPlan& plan, TPhpBackendKind through) {
        return FController->SendAgain(plan, through);
    };
    pcViews->addTab(Panel1, QStringLiteral("Log"));
    pcViews->addTab(RequestsView, QStringLiteral("Requests"));
    SitesView = new TSitesView(pcViews);
    pcViews->addTab(SitesView, QStringLiteral("Sites"));
    connect(SitesView, &TSitesView::OpenAddress, this, [this](const QString& address) {
        if (OpenInBrowser) OpenInBrowser(address);
    });
    // Which PHP runs: learnt in the background at activation, so the page
    // looks now and then for the answer rather than waiting for it.
    PhpView = new QPlainTextEdit(pcViews);
    PhpView->setObjectName(QStringLiteral("PhpView"));
    PhpView->setReadOnly(true);
    pcViews->addTab(PhpView, QStringLiteral("PHP"));
    auto* phpTimer = new QTimer(PhpView);
    connect(phpTimer, &QTimer::timeout, this, &TfmHTTPServerMain::ShowPhpFacts);
    phpTimer->start(1000);
    ShowPhpFacts();
    MailView = new TMailView(pcViews);
    MailView->MailFolder = [this] { return FController->EffectiveMailFolder(); };
    MailView->CatchingOn = [this] { return FController->Settings().MailCatch; };
    pcViews->addTab(MailView, QStringLiteral("Mail"));
    connect(RequestsView, &TRequestsView::ShowMailRequested, this, &TfmHTTPServerMain::ShowMail);
}

// Log lines reach the list through the queue, which batches a busy log.
void TfmHTTPServerMain::ConnectLog() {
    FQueue = new TLogListQueue(LogLines, SessionLines, this);
    connect(FQueue, &TLogListQueue::LogLinesAppended, this, [this] {
        const QModelIndex newest = LogLines->index(LogLines->rowCount() - 1);
        lbLog->setCurrentIndex(newest);
        UpdateLogWidth();
        lbLog->scrollTo(newest);
    });

    FController->Log().SetSink(this);
}

TfmHTTPServerMain::~TfmHTTPServerMain() {
    // A window still open when the program ends keeps its place for the next run.
    if (isVisible()) {
        SavePlacement();
    }
    // Once detached no thread reaches the lists; the controller's stop that
    // follows still writes its lines to the log file.
    FController->Log().SetSink(nullptr);
    // A request being sent again reaches the controller, which goes first.
    RequestsView->RequestReplay->WaitForSending();
}

void TfmHTTPServerMain::ShowLogFileStateSoon() {
    if (!FLogStatePosted.exchange(true))
        QMetaObject::invokeMethod(this, &TfmHTTPServerMain::ShowLogFileState, Qt::QueuedConnection);
}

void TfmHTTPServerMain::ShowLogFileState() {
    FLogStatePosted = false;
    const TLogFileState state = FController->LogFileState();
    const QString text =
        state.Failing ? QString::fromStdString(LogFileStateText(state)) : QString();
    lbLogFailing->setText(text);
    lbLogFailing->setToolTip(text);
    lbLogFailing->setVisible(state.Failing);
}

void TfmHTTPServerMain::ShowPhpFacts() {
    const std::shared_ptr<const TPhpFacts> facts = FController->PhpFacts().Current();
    if (facts == FShownPhpFacts) return;
    FShownPhpFacts = facts;
    PhpView->setPlainText(QString::fromStdString(PhpFactsText(*facts)));
}

bool TfmHTTPServerMain::ShowRequest(uint64_t id) {
    show();
    raise();
    activateWindow();
    pcViews->setCurrentWidget(RequestsView);
    return RequestsView->SelectRequest(id);
}

bool TfmHTTPServerMain::ShowMail(const QString& fileName) {
    show();
    raise();
    activateWindow();
    pcViews->setCurrentWidget(MailView);
    return MailView->SelectMessage(fileName);
}

void TfmHTTPServerMain::SetSwitch(bool on) {
    acActivate->setChecked(on);
    SyncActiveBox();
}

void TfmHTTPServerMain::EnableFields(bool enabled) {
    edPort->setEnabled(enabled);
    edRoot->setEnabled(enabled);
    cbAuthentication->setEnabled(enabled);
    cbEnableLog->setEnabled(enabled);
}

TActivationInput TfmHTTPServerMain::ActivationInput() const {
    TActivationInput input;
    input.PortText = edPort->text().toStdString();
    input.RootText = edRoot->text().toUtf8().toStdString();
    input.RequireAuthentication = cbAuthentication->isChecked();
    input.EnableLog = cbEnableLog->isChecked();
    return input;
}

void TfmHTTPServerMain::SyncActiveBox() {
    cbActive->setText(acActivate->text());
    cbActive->setEnabled(acActivate->isEnabled());
    cbActive->setChecked(acActivate->isChecked());
}

QString WindowSettingsPath() {
    // The desktop's settings folder whether installed or not: a window's
    // place belongs to the user, not to the program's folder.
    const TProgramFolders folders = ProgramFoldersFor(std::string(), true, SystemUserEnvironment());
    if (folders.ConfigFolder.empty()) {
        return QString();
    }
    return QString::fromStdString(folders.ConfigFolder) + QStringLiteral("/windows.conf");
}

void TfmHTTPServerMain::setVisible(bool visible) {
    if (visible && !isVisible()) {
        RestorePlacement();
    } else if (!visible && isVisible()) {
        SavePlacement();
    }
    QWidget::setVisible(visible);
}

void TfmHTTPServerMain::RestorePlacement() {
    if (FPlacement.isEmpty() && !SettingsPath.isEmpty()) {
        const QSettings settings(SettingsPath, QSettings::IniFormat);
        FPlacement = settings.value(QStringLiteral("ServerWindow/Geometry")).toByteArray();
    }
    if (!FPlacement.isEmpty() && restoreGeometry(FPlacement)) {
        return;
    }
    // The first showing ever: the middle of the screen, like the other windows.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TfmHTTPServerMain::SavePlacement() {
    FPlacement = saveGeometry();
    if (SettingsPath.isEmpty()) {
        return;
    }
    QSettings settings(SettingsPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("ServerWindow/Geometry"), FPlacement);
}

void TfmHTTPServerMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfmHTTPServerMain::FormShow() {
    TServerShowValues values;
    try {
        values = FController->FormShow();
    } catch (const std::exception& e) {
        TVeskaraApplication::ShowWindowError(QString::fromUtf8(e.what()));
        return;
    }
    ShowValues(values);
}

void TfmHTTPServerMain::ShowValues(const TServerShowValues& values) {
    FAddressText = QString::fromUtf8(values.StatusText);
    SetStatusText(FAddressText);
    edPort->setText(QString::fromStdString(values.PortText));
    edRoot->setText(QString::fromUtf8(values.RootText));
    cbAuthentication->setChecked(values.RequireAuthentication);
    UpdateTitle();
    pnSettingsWaiting->hide();
    ShowSites();
}

void TfmHTTPServerMain::ShowSites() {
    const TServerSettings& settings = FController->Settings();
    TIdHTTPServer& server = FController->HTTPServer();
    // A running server shows the port it listens on (the system's pick for 0).
    const int port = FController->Active() && server.Bindings.Count() > 0 ? server.Bindings[0].Port
                                                                          : settings.Port;
    SitesView->Show(FController->Sites(), port, settings.HttpsPort,
                    QString::fromStdString(FController->AuthorityCertificatePath()));
}

void TfmHTTPServerMain::SettingsSaved() {
    TServerController::TSavedSettings saved;
    try {
        saved = FController->SettingsSaved();
    } catch (const std::exception& e) {
        TVeskaraApplication::ShowWindowError(QString::fromUtf8(e.what()));
        return;
    }
    if (saved.Applied) {
        ShowValues(saved.Shown);
        return;
    }
    QStringList keys;
    for (const std::string& key : saved.WaitingKeys) {
        keys << QString::fromStdString(key);
    }
    lbSettingsWaiting->setText(
        QStringLiteral("Saved settings wait for a restart of the server: %1.")
            .arg(keys.join(QStringLiteral(", "))));
    pnSettingsWaiting->setVisible(!keys.isEmpty());
}

void TfmHTTPServerMain::RestartNow() {
    if (cbActive->isChecked()) {
        acActivateExecute();
    }
    // Stopped, the window has taken the saved values.
    if (!cbActive->isChecked()) {
        acActivateExecute();
    }
}

void TfmHTTPServerMain::acActivateExecute() {
    const bool wanted = !acActivate->isChecked();
    SetSwitch(wanted);
    bool on = false;
    try {
        on = FController->acActivateExecute(wanted, ActivationInput());
    } catch (const std::exception& e) {
        // Only the log file failing for the failure's own line gets here. The
        // switch shows what the server is; caption and fields stay as they are.
        SetSwitch(FController->Active());
        ShowActivateStatus();
        emit ActiveChanged(FController->Active());
        TVeskaraApplication::ShowWindowError(QString::fromUtf8(e.what()));
        return;
    }
    SetSwitch(on);
    ShowActivateStatus();
    // Where it listens, when that is not every address of the machine.
    const QString listening = QString::fromUtf8(FController->ListeningText());
    SetStatusText(listening.isEmpty()
                      ? FAddressText
                      : FAddressText + QStringLiteral("   Listening on ") + listening);
    UpdateTitle();
    EnableFields(!on);
    ShowSites();
    // Stopped, the server takes what was saved while it ran.
    if (!on && !pnSettingsWaiting->isHidden()) {
        FormShow();
        UpdateTitle();
    }
    emit ActiveChanged(on);
}

// The described word first, then what a user looking for the window needs:
// the port it serves, or will serve once on.
void TfmHTTPServerMain::UpdateTitle() {
    const QString port = FController->Active()
                             ? QString::number(FController->HTTPServer().Bindings[0].Port)
                             : edPort->text();
    setWindowTitle(QStringLiteral("%1 - port %2 - Internal Server")
                       .arg(QString::fromUtf8(FController->Caption()),
                            port.isEmpty() ? QStringLiteral("80") : port));
}

void TfmHTTPServerMain::UpdateLogWidth() {
    const QString& longest = LogLines->LongestLine();
    if (longest.size() != FMeasuredLength) {
        FMeasuredLength = longest.size();
        // Room for the cell's margins and for a proportional font's wider
        // letters in lines of fewer characters.
        FLongestWidth = lbLog->fontMetrics().horizontalAdvance(longest) +
                        4 * lbLog->fontMetrics().averageCharWidth();
    }
    const int width = std::max(lbLog->viewport()->width(), FLongestWidth);
    if (lbLog->horizontalHeader()->sectionSize(0) != width) {
        lbLog->horizontalHeader()->resizeSection(0, width);
    }
}

void TfmHTTPServerMain::CopyLogLines() {
    QModelIndexList rows = lbLog->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) {
        lines << row.data().toString();
    }
    if (!lines.isEmpty()) {
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    }
}

void TfmHTTPServerMain::ShowActivateStatus() {
    const QString text = OneLineText(QString::fromUtf8(FController->FailureReason()));
    lbActivateStatus->setText(text);
    lbActivateStatus->setToolTip(text);
    lbActivateStatus->setVisible(!text.isEmpty());
}

void TfmHTTPServerMain::FormCloseQuery() {
    if (cbActive->isChecked()) {
        acActivateExecute();
    }
}

void TfmHTTPServerMain::closeEvent(QCloseEvent* event) {
    // Closing never asks and is never refused; the window is only hidden.
    FormCloseQuery();
    event->accept();
}

void TfmHTTPServerMain::edPortKeyPress(QChar& key) {
    if (!((key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8))) {
        key = QChar();
    }
}

bool TfmHTTPServerMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edPort && event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Shortcuts (paste among them) are no typed characters; the change
        // handler cleans what they bring.
        const bool command = (keyEvent->modifiers() &
                              (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
        const QString text = keyEvent->text();
        if (!command && text.size() == 1 && (text[0].isPrint() || text[0] == QChar(8))) {
            QChar key = text[0];
            edPortKeyPress(key);
            if (key.isNull()) {
                return true;
            }
        }
    }
    if (lbLog != nullptr && watched == lbLog->viewport() && event->type() == QEvent::Resize) {
        UpdateLogWidth();
    }
    if (watched == edPort && event->type() == QEvent::FocusOut) {
        edPortExit();
    }
    return QWidget::eventFilter(watched, event);
}

void TfmHTTPServerMain::edPortChange(const QString& text) {
    QString digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
        }
    }
    if (digits != text) {
        edPort->setText(digits);
        return;
    }
    if (!FController->Active()) {
        UpdateTitle();
    }
}

void TfmHTTPServerMain::edPortExit() {
    if (edPort->text().trimmed().isEmpty()) {
        edPort->setText(QString::number(DefaultServerPort()));
    }
}

void TfmHTTPServerMain::lbSessionListDblClick() {
    const QModelIndex current = lbSessionList->currentIndex();
    if (!current.isValid() || !lbSessionList->selectionModel()->isSelected(current)) {
        return;
    }
    FController->CloseSession(current.data().toString().toUtf8().toStdString());
}

QString TfmHTTPServerMain::AboutText() {
    const std::string& software = FController->HTTPServer().ServerSoftware;
    return QStringLiteral(
               "Zelmar web server, made by the Veskara developers for trying out scripts.\r\n"
               "This version is beta.\r\n"
               "Newer versions are published on the Veskara project's web page.\r\n"
               "\r\n"
               "SERVER-VERSION: ") +
           QString::fromUtf8(software);
}

void TfmHTTPServerMain::Button1Click() {
    ShowInformation(this, QStringLiteral("Description"), AboutText());
}

void TfmHTTPServerMain::Button2Click() {
    close();
}

void TfmHTTPServerMain::SetStatusText(const QString& text) {
    StatusBar1Panel->setText(text);
}

void TfmHTTPServerMain::AppendLogLine(const std::string& text) {
    FQueue->AppendLogLine(text);
}
void TfmHTTPServerMain::AddSessionLine(const std::string& id) {
    FQueue->AddSessionLine(id);
}
void TfmHTTPServerMain::RemoveSessionLine(const std::string& id) {
    FQueue->RemoveSessionLine(id);
}
void TfmHTTPServerMain::ClearSessionList() {
    FQueue->ClearSessionList();
}
void TfmHTTPServerMain::FlushPending() {
    FQueue->FlushPending();
}
