#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringListModel>
#include <QTimer>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell_limits.h"

// A tooltip that shows text exactly as it stands. Qt renders a tooltip that
// looks like markup as rich text, and log lines and request records carry
// what clients sent: such text goes as an escaped paragraph.
QString PlainToolTip(const QString& text);

// The lines of the log list. Lines arrive in batches, so that thousands of
// lines a second cost one model change per batch, not one per line. Each
// line's tooltip is its whole text.
class TLogListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Appends, then drops the oldest lines past MaxChars (the newest line stays).
    void AppendLines(const QStringList& lines);
    // The line with the most characters so far: the view's width follows it.
    const QString& LongestLine() const { return FLongest; }

    std::size_t MaxChars = limits::LogViewMaxChars;

  private:
    std::deque<QString> FLines;
    std::size_t FChars = 0;
    QString FLongest;
};

// The hand-over of log and session-list changes from any thread to the GUI
// thread. Writers only take a short lock and post one wake-up; the GUI
// thread applies what is queued in call order, at most once per batch
// interval, to the log model and the session list.
class TLogListQueue : public QObject {
    Q_OBJECT
  public:
    TLogListQueue(TLogListModel* logLines, QStringListModel* sessionLines, QObject* parent);

    void AppendLogLine(const std::string& text);
    // A group of lines takes the queue's lock once.
    void AppendLogLines(const std::vector<std::string>& lines);
    void AddSessionLine(const std::string& id);
    void RemoveSessionLine(const std::string& id);
    void ClearSessionList();
    // Applies what is queued now; the event loop does this on its own.
    void FlushPending();

  signals:
    // Log lines were appended to the model by the last flush.
    void LogLinesAppended();

  private:
    enum class TPendingKind { LogLine, AddSession, RemoveSession, ClearSessions };
    struct TPending {
        TPendingKind Kind;
        QString Text;
    };
    void Queue(TPendingKind kind, const std::string& text);
    // Runs on the GUI thread for each wake-up: flushes now, or at the end of
    // the current batch interval when the last flush was very recent.
    void FlushSoon();

    TLogListModel* FLogLines;
    QStringListModel* FSessionLines;
    std::mutex FPendingLock;
    std::vector<TPending> FPending;
    bool FFlushPosted = false;
    QTimer* FFlushTimer = nullptr;
    QElapsedTimer FSinceFlush;
};
