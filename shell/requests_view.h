#pragma once

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>

#include "server/request_explanation.h"
#include "server/request_record.h"
#include "shell/request_replay_bar.h"

// The rows of the Requests view: the ring's records, newest on top. The
// model takes what the ring gained since it last looked, all at once, so a
// busy server costs one model change per refresh, not one per request; and
// it lets go of what the ring dropped, so it never holds more than the ring.
class TRequestsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum TColumn { ColTime, ColMethod, ColPath, ColStatus, ColRoute, ColDuration, ColBytes };
    static constexpr int ColumnCount = 7;
    // True for a failed request.
    static constexpr int FailedRole = Qt::UserRole + 1;
    // Every cell's text and the cause, which the filter box matches.
    static constexpr int SearchRole = Qt::UserRole + 2;

    explicit TRequestsModel(TRequestRecordRing& ring, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void Refresh();
    // Lets go of every row; the next Refresh takes the whole ring again.
    void Clear();
    TRequestRecordRing::TRecordPtr RecordAt(int row) const;
    const TRequestExplanation* ExplanationAt(int row) const;
    // The row of the record with that id, -1 when the model does not hold it.
    int RowOf(uint64_t id) const;

  private:
    struct TRow {
        TRequestRecordRing::TRecordPtr Record;
        TRequestExplanation Explanation;
        // Shown as a failure: what the browser does on its own (the icon it
        // asks for, the first try of a login) is not one.
        bool Marked = false;
        QString Cells[ColumnCount];
        QString Search;
    };
    static TRow MakeRow(TRequestRecordRing::TRecordPtr record);
    static void Unmark(TRow& row);
    // A request that passed with credentials: the challenge without them
    // that came just before, for the same target and client, was the
    // login's first step.
    int LoginChallengeBefore(std::size_t passed) const;

    TRequestRecordRing& FRing;
    std::deque<TRow> FRows;  // newest first
    uint64_t FLastId = 0;
};

// Everything kept of one request, section by section, as the view shows it.
QString RequestDetailsText(const TRequestRecord& record, const TRequestExplanation& explanation);

// The server window's Requests view: the table of the last requests with a
// filter box above it, and below it the selected request's sections and
// "Copy as curl".
class TRequestsView : public QWidget {
    Q_OBJECT
  public:
    explicit TRequestsView(TRequestRecordRing& ring, QWidget* parent = nullptr);

    // Where "Copy as curl" sends the request again ("http://localhost:8080").
    std::function<QString()> BaseUrl;

    // Shows the request with that id selected, clearing a filter that hides
    // it; false when the ring no longer holds it.
    bool SelectRequest(uint64_t id);
    // The command "Copy as curl" puts on the clipboard for the selected request.
    QString CurlForSelection() const;

    QLineEdit* edRequestFilter = nullptr;
    QTableView* tvRequests = nullptr;
    QPlainTextEdit* teRequestDetails = nullptr;
    QPushButton* btCopyAsCurl = nullptr;
    // Opens the Mail page on the message the selected request sent; a menu
    // of them when it sent several.
    QPushButton* btShowMail = nullptr;
    // "Send again" and "Compare with", for the selected request.
    TRequestReplayBar* RequestReplay = nullptr;
    QSplitter* spRequests = nullptr;
    TRequestsModel* RequestRows = nullptr;
    QSortFilterProxyModel* RequestFilter = nullptr;

  signals:
    void ShowMailRequested(const QString& fileName);

  public slots:
    void Refresh();
    void btCopyAsCurlClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    TRequestRecordRing::TRecordPtr SelectedRecord() const;
    void ShowSelected();
    void ShowMailButton(const TRequestRecord* record);

    QTimer* FRefreshTimer = nullptr;
};
