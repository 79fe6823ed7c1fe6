#pragma once

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStringList>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "server/server_controller.h"
#include "server/server_log.h"
#include "shell/log_list_model.h"
#include "shell/mail_view.h"
#include "shell/requests_view.h"
#include "shell/sites_view.h"

// text as one line: a CR LF pair, and every other control character, shown
// as one space.
QString OneLineText(const QString& text);

// The file that keeps the windows' places across runs:
// $XDG_CONFIG_HOME/veskara/windows.conf (~/.config when the variable is unset);
// empty when no settings folder can be worked out.
QString WindowSettingsPath();

// The server window: the widgets over one server controller, which holds the
// server, its settings and its log. The window is the log's sink.
class TfmHTTPServerMain : public QWidget, private TServerLogSink {
    Q_OBJECT
  public:
    // programFolder holds server.conf and the default web root "www".
    explicit TfmHTTPServerMain(std::string programFolder, QWidget* parent = nullptr);
    // Detaches from the log, then the controller stops a running server.
    ~TfmHTTPServerMain() override;

    TServerController& Controller() { return *FController; }

    // Where the window's place and size are kept between runs; showing the
    // window again puts it where it was when hidden.
    QString SettingsPath;
    void setVisible(bool visible) override;

    // Sink of the server log, callable from any thread. The calling thread
    // never waits for the GUI thread: the change is queued and the lists are
    // updated in call order by the GUI thread's event loop, in batches.
    void AppendLogLine(const std::string& text);
    void AddSessionLine(const std::string& id);
    void RemoveSessionLine(const std::string& id);
    void ClearSessionList();
    // Applies what is queued now; the event loop does this on its own.
    void FlushPending();

    // The About text's last line names the server's software.
    QString AboutText();
    // The message box of the About button, replaceable in tests.
    std::function<void(QWidget* owner, const QString& caption, const QString& text)>
        ShowInformation;

    // The port field's typing rule: digits and backspace only; any other
    // typed character becomes the null character and is discarded.
    void edPortKeyPress(QChar& key);

    QLabel* Label1 = nullptr;
    QLineEdit* edPort = nullptr;
    QCheckBox* cbActive = nullptr;
    QCheckBox* cbAuthentication = nullptr;
    QCheckBox* cbEnableLog = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    // The reason the last activation failed; hidden while there is none.
    QLabel* lbActivateStatus = nullptr;
    // Why the log file is failing, since when and how many lines it lost;
    // shown the moment a line is refused, hidden once one is taken again.
    QLabel* lbLogFailing = nullptr;
    // Which saved settings wait for the running server's restart, with the
    // button that restarts it; hidden while none wait.
    QFrame* pnSettingsWaiting = nullptr;
    QLabel* lbSettingsWaiting = nullptr;
    QPushButton* btRestartNow = nullptr;
    QLabel* LabelRoot = nullptr;
    QLineEdit* edRoot = nullptr;
    QFrame* Panel1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTableView* lbLog = nullptr;
    QListView* lbSessionList = nullptr;
    TLogListModel* LogLines = nullptr;
    QStringListModel* SessionLines = nullptr;
    // Copies the selected log lines, one per line; Ctrl+C and the list's
    // context menu.
    QAction* acCopyLog = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBar1Panel = nullptr;
    QObject* alGeneral = nullptr;
    QAction* acActivate = nullptr;
    // Panel1 with the two lists, and the Requests view, as two pages.
    QTabWidget* pcViews = nullptr;
    TRequestsView* RequestsView = nullptr;
    // HTTPS, the authority's certificate and the named sites.
    TSitesView* SitesView = nullptr;
    // Which PHP the server runs: interpreter, version, php.ini, extensions.
    QPlainTextEdit* PhpView = nullptr;
    void ShowPhpFacts();
    // What PHP's mail() sent while mail was caught.
    TMailView* MailView = nullptr;
    // Opens an address in the browser (a site clicked on the Sites page).
    std::function<void(const QString& address)> OpenInBrowser;

    // Shows the window with the Requests view on that request; false when
    // the record is gone.
    bool ShowRequest(uint64_t id);
    // Shows the window with the Mail page on that caught message; false when
    // the mail folder no longer holds it.
    bool ShowMail(const QString& fileName);

  signals:
    // The server went on or off (a failed activation ends off).
    void ActiveChanged(bool active);

  public slots:
    void FormShow();
    // Runs the activation switch. Returns when the switch has its final state.
    void acActivateExecute();
    void FormCloseQuery();
    void edPortChange(const QString& text);
    void edPortExit();
    void lbSessionListDblClick();
    void Button1Click();
    void Button2Click();
    void SetStatusText(const QString& text);
    void CopyLogLines();
    // The enabled state of the fields that the running server reads.
    void EnableFields(bool enabled);
    // After "Config Server" saved: a stopped server's window takes the saved
    // values at once; a running one says which of them wait for a restart.
    void SettingsSaved();
    // Stops the server, takes the saved values and switches it on again.
    void RestartNow();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<const TPhpFacts> FShownPhpFacts;
    // The steps of the constructor, in their order.
    void CreateActions();
    void CreateTopRow();
    void CreateRootRow();
    void CreateLists();
    void CreateStatusBar();
    void LayOut();
    void CreateNotices();
    void CreateViews();
    void ConnectLog();

    void LogLineAdded(const std::string& line) override { AppendLogLine(line); }
    void LogLinesAdded(const std::vector<std::string>& lines) override {
        FQueue->AppendLogLines(lines);
    }
    void SessionLineAdded(const std::string& id) override { AddSessionLine(id); }
    void SessionLineRemoved(const std::string& id) override { RemoveSessionLine(id); }
    void SessionLinesCleared() override { ClearSessionList(); }
    // Called with the log's lock held: the label is brought up to date on
    // the GUI thread, once for any number of changes meanwhile.
    void LogFileFailing(const TLogFileState&) override { ShowLogFileStateSoon(); }
    void LogFileWorksAgain(const TLogFileState&) override { ShowLogFileStateSoon(); }
    void ShowLogFileStateSoon();
    void ShowLogFileState();
    std::atomic<bool> FLogStatePosted{false};

    void SyncActiveBox();
    void ShowSites();
    void UpdateTitle();
    void ShowValues(const TServerShowValues& values);
    void ShowActivateStatus();
    void RestorePlacement();
    void SavePlacement();
    // The log's one column as wide as its longest line, at least the view.
    void UpdateLogWidth();
    void SetSwitch(bool on);
    TActivationInput ActivationInput() const;

    // The window's rows while the constructor lays them out.
    QHBoxLayout* FTopRow = nullptr;
    QHBoxLayout* FRootRow = nullptr;
    QVBoxLayout* FColumn = nullptr;
    TLogListQueue* FQueue = nullptr;
    QByteArray FPlacement;
    qsizetype FMeasuredLength = -1;
    int FLongestWidth = 0;
    // The status bar's address text as the show step found it.
    QString FAddressText;
    // Declared last so that it goes first, while the queue it feeds exists.
    std::unique_ptr<TServerController> FController;
};
