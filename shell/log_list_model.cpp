#include "shell/log_list_model.h"

#include <QMetaObject>
#include <QTextDocument>
#include <iterator>

#include "shell/shell_limits.h"

// A busy log is shown at most every LogViewBatchIntervalMs: each list change
// costs the view a pass over its rows, so fewer, larger batches keep the
// window responsive.
constexpr int kBatchIntervalMs = limits::LogViewBatchIntervalMs;

QString PlainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

int TLogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TLogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return QVariant();
    }
    const QString& line = FLines[static_cast<std::size_t>(index.row())];
    return role == Qt::ToolTipRole ? PlainToolTip(line) : line;
}

void TLogListModel::AppendLines(const QStringList& lines) {
    if (lines.isEmpty()) {
        return;
    }
    for (const QString& line : lines) {
        if (line.size() > FLongest.size()) {
            FLongest = line;
        }
    }
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    FLines.insert(FLines.end(), lines.begin(), lines.end());
    endInsertRows();
    for (const QString& line : lines) FChars += static_cast<std::size_t>(line.size());
    std::size_t dropped = 0;
    std::size_t chars = FChars;
    while (chars > MaxChars && FLines.size() - dropped > 1)
        chars -= static_cast<std::size_t>(FLines[dropped++].size());
    if (dropped == 0) return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
    FLines.erase(FLines.begin(), FLines.begin() + static_cast<std::ptrdiff_t>(dropped));
    FChars = chars;
    endRemoveRows();
}

TLogListQueue::TLogListQueue(TLogListModel* logLines, QStringListModel* sessionLines,
                             QObject* parent)
    : QObject(parent), FLogLines(logLines), FSessionLines(sessionLines) {
    FFlushTimer = new QTimer(this);
    FFlushTimer->setSingleShot(true);
    connect(FFlushTimer, &QTimer::timeout, this, &TLogListQueue::FlushPending);
}

void TLogListQueue::Queue(TPendingKind kind, const std::string& text) {
    // Converted before the lock, so writers hold it only for the push.
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(FPendingLock);
        FPending.push_back({kind, std::move(line)});
        if (!FFlushPosted) {
            FFlushPosted = true;
            post = true;
        }
    }
    if (post) {
        QMetaObject::invokeMethod(this, &TLogListQueue::FlushSoon, Qt::QueuedConnection);
    }
}

void TLogListQueue::AppendLogLines(const std::vector<std::string>& lines) {
    std::vector<TPending> items;
    items.reserve(lines.size());
    for (const std::string& line : lines) {
        items.push_back({TPendingKind::LogLine,
                         QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))});
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(FPendingLock);
        FPending.insert(FPending.end(), std::make_move_iterator(items.begin()),
                        std::make_move_iterator(items.end()));
        post = !FFlushPosted && !FPending.empty();
        FFlushPosted = FFlushPosted || post;
    }
    if (post) {
        QMetaObject::invokeMethod(this, &TLogListQueue::FlushSoon, Qt::QueuedConnection);
    }
}

void TLogListQueue::AppendLogLine(const std::string& text) {
    Queue(TPendingKind::LogLine, text);
}
void TLogListQueue::AddSessionLine(const std::string& id) {
    Queue(TPendingKind::AddSession, id);
}
void TLogListQueue::RemoveSessionLine(const std::string& id) {
    Queue(TPendingKind::RemoveSession, id);
}
void TLogListQueue::ClearSessionList() {
    Queue(TPendingKind::ClearSessions, std::string());
}

void TLogListQueue::FlushSoon() {
    if (FFlushTimer->isActive()) {
        return;
    }
    const qint64 since = FSinceFlush.isValid() ? FSinceFlush.elapsed() : kBatchIntervalMs;
    if (since >= kBatchIntervalMs) {
        FlushPending();
    } else {
        FFlushTimer->start(static_cast<int>(kBatchIntervalMs - since));
    }
}

void TLogListQueue::FlushPending() {
    FFlushTimer->stop();
    FSinceFlush.start();
    std::vector<TPending> batch;
    {
        std::lock_guard<std::mutex> guard(FPendingLock);
        batch.swap(FPending);
        FFlushPosted = false;
    }
    if (batch.empty()) {
        return;
    }
    QStringList logBatch;
    QStringList sessions = FSessionLines->stringList();
    bool sessionsChanged = false;
    for (TPending& item : batch) {
        switch (item.Kind) {
            case TPendingKind::LogLine:
                logBatch.append(std::move(item.Text));
                break;
            case TPendingKind::AddSession:
                if (!sessions.contains(item.Text)) {
                    sessions.append(item.Text);
                    sessionsChanged = true;
                }
                break;
            case TPendingKind::RemoveSession:
                sessionsChanged = sessions.removeOne(item.Text) || sessionsChanged;
                break;
            case TPendingKind::ClearSessions:
                sessionsChanged = sessionsChanged || !sessions.isEmpty();
                sessions.clear();
                break;
        }
    }
    if (!logBatch.isEmpty()) {
        FLogLines->AppendLines(logBatch);
        emit LogLinesAppended();
    }
    if (sessionsChanged) {
        FSessionLines->setStringList(sessions);
    }
}
