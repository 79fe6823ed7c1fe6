#pragma once

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/compare_backend.h"
#include "server/request_record.h"
#include "server/request_replay.h"

// "Send again" and "Compare with" for the request selected on the Requests
// page, with a line saying what became of the last try. The answers open in
// a window of their own, side by side. Sending runs on a thread of its own,
// so a slow script never freezes the window.
class TRequestReplayBar : public QWidget {
    Q_OBJECT
  public:
    explicit TRequestReplayBar(QWidget* parent = nullptr);
    // Waits for a send under way.
    ~TRequestReplayBar() override;

    // The request the buttons act on; null disables them.
    void SetRecord(TRequestRecordRing::TRecordPtr record);
    // Waits until no send is under way. The owner of what Send reaches calls
    // it before that goes.
    void WaitForSending();
    bool Sending() const { return FSending; }

    // Set by the server window: the back end the running server runs PHP
    // with, the others it can compare through, and the sending itself, which
    // is called on the sending thread.
    std::function<TPhpBackendKind()> RunningBackend;
    std::function<std::vector<TPhpBackendKind>()> CompareBackends;
    std::function<TReplayAnswer(const TReplayPlan&, TPhpBackendKind)> Send;

    // The questions, modal; replaceable in tests like the other dialogs.
    // The value for a header line whose credentials the record masked
    // ("Basic ..." for "Authorization: Basic ********"); none when the user
    // cancels.
    std::function<std::optional<std::string>(const TRequestRecord& record,
                                             const std::string& maskedLine)>
        AskCredential;
    // Whether a request of a method that may change something goes again.
    std::function<bool(const TRequestRecord& record)> AskConfirmation;

    QPushButton* btSendAgain = nullptr;
    QPushButton* btCompareWith = nullptr;
    QMenu* mnCompareWith = nullptr;
    QLabel* lbReplay = nullptr;
    // The window with the two answers; made at the first answer.
    QDialog* fmReplayAnswers = nullptr;
    QPlainTextEdit* teReplayAnswers = nullptr;

  public slots:
    void btSendAgainClick();
    void CompareWith(TPhpBackendKind kind);

  signals:
    // The answers of the last send are shown (or why it failed).
    void AnswersShown();

  private:
    // The plan with the credentials asked for and the method confirmed; none
    // (and the line says why) when the request does not go.
    std::optional<TReplayPlan> PlanFor(const TRequestRecord& record);
    // Sends on the thread; the text comes back to this object's thread.
    void Start(const QString& what, std::function<QString()> work);
    void ShowAnswers(const QString& title, const QString& text);
    void FillCompareMenu();
    void UpdateButtons();

    TRequestRecordRing::TRecordPtr FRecord;
    std::thread FThread;
    bool FSending = false;
};
