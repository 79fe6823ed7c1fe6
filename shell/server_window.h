#pragma once

#include <QAbstractListModel>
#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStringList>
#include <QStringListModel>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The lines of the log list. Lines arrive in batches, so that thousands of
// lines a second cost one model change per batch, not one per line.
class TLogListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void AppendLines(const QStringList& lines);

  private:
    std::vector<QString> FLines;
};

// The server window.
class TfmHTTPServerMain : public QWidget {
    Q_OBJECT
  public:
    explicit TfmHTTPServerMain(QWidget* parent = nullptr);

    // Sink of the server log, callable from any thread. The calling thread
    // never waits for the GUI thread: the change is queued and the lists are
    // updated in call order by the GUI thread's event loop, in batches.
    void AppendLogLine(const std::string& text);
    void AddSessionLine(const std::string& id);
    void RemoveSessionLine(const std::string& id);
    void ClearSessionList();
    // Applies what is queued now; the event loop does this on its own.
    void FlushPending();

    // The driving of the server, wired by the program start. Each is optional.
    // OnFormShow runs every time the window goes from hidden to shown.
    std::function<void()> OnFormShow;
    // Asked to switch the server on or off; answers the state it reached.
    std::function<bool(bool on)> OnActivate;
    // A session line was double-clicked: end that session.
    std::function<void(const std::string& sessionKey)> OnCloseSession;
    // Tells whether the server runs, for the caption of FormShow.
    std::function<bool()> IsServerActive;

    // The About text's last line names the server software.
    static QString AboutText();
    static constexpr const char* kServerSoftware = "Zelmar 1.03 beta";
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
    QLabel* LabelRoot = nullptr;
    QLineEdit* edRoot = nullptr;
    QFrame* Panel1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QListView* lbLog = nullptr;
    QListView* lbSessionList = nullptr;
    TLogListModel* LogLines = nullptr;
    QStringListModel* SessionLines = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBar1Panel = nullptr;
    QObject* alGeneral = nullptr;
    QAction* acActivate = nullptr;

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

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class TPendingKind { LogLine, AddSession, RemoveSession, ClearSessions };
    struct TPending {
        TPendingKind Kind;
        QString Text;
    };
    void Queue(TPendingKind kind, const std::string& text);
    void SyncActiveBox();

    std::mutex FPendingLock;
    std::vector<TPending> FPending;
    bool FFlushPosted = false;
};
