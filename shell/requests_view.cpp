#include "shell/requests_view.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/platform/signal_names.h"
#include "server/request_curl.h"
#include "shell/log_list_model.h"

namespace {

// How often a shown view takes the new requests: quick enough to follow a
// page load, rare enough that a flood of requests costs the window little.
constexpr int kRefreshMs = 250;

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Milliseconds(int64_t us) {
    return QString::number(static_cast<double>(us) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

void AddLines(QString& out, const TKeptLines& lines) {
    for (const std::string& line : lines.Lines) out += QStringLiteral("  ") + Text(line) + '\n';
    if (lines.CutLines > 0 || lines.CutBytes > 0)
        out += QStringLiteral("  (%1 more lines, %2 more bytes not kept)\n")
                   .arg(lines.CutLines)
                   .arg(lines.CutBytes);
}

void AddText(QString& out, const TKeptText& text) {
    if (!text.Text.empty()) {
        QString body = Text(text.Text);
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out += body;
        if (!body.endsWith('\n')) out += '\n';
    }
    if (text.CutBytes > 0) out += QStringLiteral("(%1 more bytes not kept)\n").arg(text.CutBytes);
}

QString EndText(const TProgramRecord& p) {
    switch (p.End) {
        case TIdProgramEnd::Exited:
            return QStringLiteral("exit code %1").arg(p.ExitCode);
        case TIdProgramEnd::Signalled:
            return QStringLiteral("ended by %1").arg(Text(SignalName(p.Signal)));
        case TIdProgramEnd::TimedOut:
            return QStringLiteral("stopped after the time-out of %1 ms").arg(p.TimeOutMs);
        case TIdProgramEnd::NotStarted:
            if (p.StartError == 0 && !p.StartReason.empty())
                return QStringLiteral("could not start: ") + Text(p.StartReason);
            return QStringLiteral("could not start (errno %1)").arg(p.StartError);
        case TIdProgramEnd::OutputLost:
            return QStringLiteral("stopped: its output could not be kept (errno %1)")
                .arg(p.StartError);
    }
    return {};
}

}  // namespace

TRequestsModel::TRequestsModel(TRequestRecordRing& ring, QObject* parent)
    : QAbstractTableModel(parent), FRing(ring) {}

int TRequestsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TRequestsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRequestsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
    const TRow& row = FRows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return row.Cells[index.column()];
        case Qt::ToolTipRole:
            return row.Marked ? PlainToolTip(Text(row.Explanation.Text)) : QVariant();
        case Qt::ForegroundRole:
            return row.Marked ? QBrush(QColor(0xb0, 0x00, 0x20)) : QVariant();
        case Qt::DecorationRole:
            if (index.column() == ColTime && row.Marked)
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == ColStatus || index.column() == ColDuration ||
                index.column() == ColBytes)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case FailedRole:
            return row.Marked;
        case SearchRole:
            return row.Search;
        default:
            return {};
    }
}

QVariant TRequestsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kNames[ColumnCount] = {"Time",  "Method",   "Path", "Status",
                                                    "Route", "Duration", "Bytes"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section])
                                                 : QVariant();
}

TRequestsModel::TRow TRequestsModel::MakeRow(TRequestRecordRing::TRecordPtr record) {
    TRow row;
    const TRequestRecord& r = *record;
    row.Explanation = ExplainRequest(r);
    row.Cells[ColTime] =
        QDateTime::fromMSecsSinceEpoch(r.TimeUnixMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    row.Cells[ColMethod] = Text(r.Method);
    row.Cells[ColPath] = Text(r.Target);
    row.Cells[ColStatus] = r.Status != 0 ? QString::number(r.Status) : QStringLiteral("-");
    row.Cells[ColRoute] = QString::fromLatin1(RouteName(r.Route));
    // A debugged run took as long as a person stepped through it.
    if (r.HasProgram && r.Program.Debugged) row.Cells[ColRoute] += QStringLiteral(" (debugged)");
    row.Cells[ColDuration] = Milliseconds(r.DurationUs);
    row.Cells[ColBytes] = QString::number(r.BytesSent);
    for (const QString& cell : row.Cells) row.Search += cell + '\n';
    // Browsers ask every server for an icon; most have none.
    const std::string path = r.Target.substr(0, r.Target.find('?'));
    const bool missingIcon = r.Status == 404 && path == "/favicon.ico";
    row.Marked = row.Explanation.Failed() && !missingIcon;
    if (row.Marked)
        row.Search +=
            QStringLiteral("failed\n") + QString::fromLatin1(CauseName(row.Explanation.Cause));
    row.Record = std::move(record);
    return row;
}

void TRequestsModel::Unmark(TRow& row) {
    row.Marked = false;
    row.Search.clear();
    for (const QString& cell : row.Cells) row.Search += cell + '\n';
}

int TRequestsModel::LoginChallengeBefore(std::size_t passed) const {
    const TRequestRecord& ok = *FRows[passed].Record;
    if (ok.Status < 200 || ok.Status >= 400 || ok.CredentialUser.empty()) return -1;
    // A few rows back is plenty: the browser repeats the request at once.
    const std::size_t end = std::min(FRows.size(), passed + 32);
    for (std::size_t i = passed + 1; i < end; ++i) {
        const TRequestRecord& earlier = *FRows[i].Record;
        if (earlier.Target != ok.Target || earlier.ClientAddress != ok.ClientAddress) continue;
        // Wrong tries on the way stay failures.
        if (earlier.Status == 401 && !earlier.CredentialUser.empty()) continue;
        if (earlier.Status == 401 && FRows[i].Marked) return static_cast<int>(i);
        return -1;
    }
    return -1;
}

void TRequestsModel::Refresh() {
    // What the ring let go of goes here too, from the bottom (the oldest).
    const uint64_t oldest = FRing.OldestId();
    int keep = rowCount();
    while (keep > 0 &&
           (oldest == 0 || FRows[static_cast<std::size_t>(keep - 1)].Record->Id < oldest))
        --keep;
    if (keep < rowCount()) {
        beginRemoveRows(QModelIndex(), keep, rowCount() - 1);
        FRows.resize(static_cast<std::size_t>(keep));
        endRemoveRows();
    }
    const auto added = FRing.RecordsAfter(FLastId);
    if (added.empty()) return;
    FLastId = added.back()->Id;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(added.size()) - 1);
    for (const auto& record : added) FRows.push_front(MakeRow(record));
    endInsertRows();
    for (std::size_t i = 0; i < added.size(); ++i) {
        const int challenge = LoginChallengeBefore(i);
        if (challenge < 0) continue;
        Unmark(FRows[static_cast<std::size_t>(challenge)]);
        emit dataChanged(index(challenge, 0), index(challenge, ColumnCount - 1));
    }
}

void TRequestsModel::Clear() {
    beginResetModel();
    FRows.clear();
    FLastId = 0;
    endResetModel();
}

TRequestRecordRing::TRecordPtr TRequestsModel::RecordAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return FRows[static_cast<std::size_t>(row)].Record;
}

const TRequestExplanation* TRequestsModel::ExplanationAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &FRows[static_cast<std::size_t>(row)].Explanation;
}

int TRequestsModel::RowOf(uint64_t id) const {
    // Ids fall from the top row down.
    const auto at = std::partition_point(FRows.begin(), FRows.end(),
                                         [&](const TRow& row) { return row.Record->Id > id; });
    return at != FRows.end() && at->Record->Id == id ? static_cast<int>(at - FRows.begin()) : -1;
}

QString RequestDetailsText(const TRequestRecord& r, const TRequestExplanation& why) {
    QString out;
    if (why.Failed())
        out += QStringLiteral("Explanation\n  ") + Text(why.Text) + QStringLiteral("\n  cause: ") +
               QString::fromLatin1(CauseName(why.Cause)) + '\n';
    else if (why.Text.empty())
        out += QStringLiteral("Explanation\n  No failure.\n");
    else
        out += QStringLiteral("Explanation\n  No failure. ") + Text(why.Text) + '\n';
    for (const TRequestFact& fact : why.Facts)
        out += QStringLiteral("  %1: %2\n").arg(Text(fact.Name), Text(fact.Value));

    out += QStringLiteral("\nRequest\n");
    out += QStringLiteral("  %1 %2 %3\n").arg(Text(r.Method), Text(r.Target), Text(r.Version));
    out += QStringLiteral("  from %1:%2 at %3\n")
               .arg(Text(r.ClientAddress))
               .arg(r.ClientPort)
               .arg(QDateTime::fromMSecsSinceEpoch(r.TimeUnixMs)
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    AddLines(out, r.RequestHeaders);
    if (r.RequestBody.TotalBytes() > 0) {
        out += QStringLiteral("  Body:\n");
        AddText(out, r.RequestBody);
    }

    out += QStringLiteral("\nResponse\n");
    out += QStringLiteral("  route: %1").arg(QString::fromLatin1(RouteName(r.Route)));
    if (!r.File.empty()) out += QStringLiteral(", file: ") + Text(r.File);
    out += '\n';
    if (!r.RouteSteps.Lines.empty()) {
        out += QStringLiteral("  how the route was chosen:\n");
        AddLines(out, r.RouteSteps);
    }
    if (!r.RejectRule.empty()) out += QStringLiteral("  rule: ") + Text(r.RejectRule) + '\n';
    if (!r.FailureMessage.empty())
        out += QStringLiteral("  failure: ") + Text(r.FailureMessage) + '\n';
    out += QStringLiteral("  %1 %2, %3 bytes sent in %4\n")
               .arg(r.Status)
               .arg(Text(r.Reason))
               .arg(r.BytesSent)
               .arg(Milliseconds(r.DurationUs));
    AddLines(out, r.ResponseHeaders);

    if (r.HasProgram) {
        const TProgramRecord& p = r.Program;
        out += QStringLiteral("\nProgram\n  %1: %2\n").arg(Text(p.Path), EndText(p));
        out += QStringLiteral("  started at %1, first byte at %2, ended at %3\n")
                   .arg(Milliseconds(p.StartUs),
                        p.FirstByteUs < 0 ? QStringLiteral("-") : Milliseconds(p.FirstByteUs),
                        Milliseconds(p.EndUs));
        out += QStringLiteral("\nProgram: environment\n");
        AddLines(out, p.Environment);
        out += QStringLiteral("\nProgram: input\n");
        AddText(out, p.Input);
        out += QStringLiteral("\nProgram: header block\n");
        if (p.HeaderFound)
            AddText(out, p.HeaderBlock);
        else
            out += QStringLiteral("(none: the output had no empty line ending a header)\n");
        out += QStringLiteral("\nProgram: standard error\n");
        AddLines(out, p.ErrorLines);
        if (p.Debugged)
            out += QStringLiteral(
                "\nProgram: run under the debugger (Xdebug), without a "
                "time-out\n");
        if (!p.Mail.empty()) {
            out += QStringLiteral("\nProgram: caught mail (on the Mail page)\n");
            for (const std::string& name : p.Mail) out += QStringLiteral("  ") + Text(name) + '\n';
        }
    }
    return out;
}

TRequestsView::TRequestsView(TRequestRecordRing& ring, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RequestsView"));

    edRequestFilter = new QLineEdit(this);
    edRequestFilter->setObjectName(QStringLiteral("edRequestFilter"));
    edRequestFilter->setPlaceholderText(QStringLiteral("Filter (path, status, route, cause...)"));
    edRequestFilter->setClearButtonEnabled(true);
    btCopyAsCurl = new QPushButton(QStringLiteral("Copy as curl"), this);
    btCopyAsCurl->setObjectName(QStringLiteral("btCopyAsCurl"));
    btCopyAsCurl->setEnabled(false);
    connect(btCopyAsCurl, &QPushButton::clicked, this, &TRequestsView::btCopyAsCurlClick);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(edRequestFilter, 1);
    bar->addWidget(btCopyAsCurl);
    btShowMail = new QPushButton(QStringLiteral("Show caught mail"), this);
    btShowMail->setObjectName(QStringLiteral("btShowMail"));
    btShowMail->hide();
    connect(btShowMail, &QPushButton::clicked, this, [this] {
        const auto record = SelectedRecord();
        if (record && record->Program.Mail.size() == 1)
            emit ShowMailRequested(Text(record->Program.Mail.front()));
    });
    bar->addWidget(btShowMail);

    RequestRows = new TRequestsModel(ring, this);
    RequestRows->setObjectName(QStringLiteral("RequestRows"));
    RequestFilter = new QSortFilterProxyModel(this);
    RequestFilter->setObjectName(QStringLiteral("RequestFilter"));
    RequestFilter->setSourceModel(RequestRows);
    RequestFilter->setFilterRole(TRequestsModel::SearchRole);
    RequestFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    connect(edRequestFilter, &QLineEdit::textChanged, RequestFilter,
            &QSortFilterProxyModel::setFilterFixedString);

    spRequests = new QSplitter(Qt::Vertical, this);
    spRequests->setObjectName(QStringLiteral("spRequests"));
    spRequests->setChildrenCollapsible(false);
    tvRequests = new QTableView(spRequests);
    tvRequests->setObjectName(QStringLiteral("tvRequests"));
    tvRequests->setModel(RequestFilter);
    tvRequests->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvRequests->setSelectionMode(QAbstractItemView::SingleSelection);
    tvRequests->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvRequests->setWordWrap(false);
    tvRequests->setShowGrid(false);
    tvRequests->verticalHeader()->hide();
    // Fixed row heights and column widths: a flood of new rows lays out
    // only what is shown.
    tvRequests->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvRequests->verticalHeader()->setDefaultSectionSize(tvRequests->fontMetrics().height() + 4);
    tvRequests->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tvRequests->horizontalHeader()->setStretchLastSection(false);
    // Each column as wide as the longest text it can hold, or its heading;
    // the path takes the rest. Measured once, so a flood of rows costs no
    // layout.
    const QString longest[TRequestsModel::ColumnCount] = {QStringLiteral("00:00:00.000"),
                                                          QStringLiteral("OPTIONS"),
                                                          QString(),
                                                          QStringLiteral("000"),
                                                          QStringLiteral("method not allowed"),
                                                          QStringLiteral("00000.0 ms"),
                                                          QStringLiteral("0000000000")};
    const QFontMetrics cells = tvRequests->fontMetrics();
    const QFontMetrics heading = tvRequests->horizontalHeader()->fontMetrics();
    const int iconRoom = tvRequests->style()->pixelMetric(QStyle::PM_SmallIconSize) + 6;
    for (int c = 0; c < TRequestsModel::ColumnCount; ++c) {
        const QString title =
            RequestRows->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        const int text = cells.horizontalAdvance(longest[c]) + (c == 0 ? iconRoom : 0);
        tvRequests->setColumnWidth(c, std::max(text, heading.horizontalAdvance(title) + 16) + 12);
    }
    tvRequests->horizontalHeader()->setSectionResizeMode(TRequestsModel::ColPath,
                                                         QHeaderView::Stretch);
    connect(tvRequests->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowSelected(); });

    teRequestDetails = new QPlainTextEdit(spRequests);
    teRequestDetails->setObjectName(QStringLiteral("teRequestDetails"));
    teRequestDetails->setReadOnly(true);
    teRequestDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    teRequestDetails->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    spRequests->addWidget(tvRequests);
    spRequests->addWidget(teRequestDetails);
    spRequests->setStretchFactor(0, 3);
    spRequests->setStretchFactor(1, 2);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bar);
    RequestReplay = new TRequestReplayBar(this);
    column->addWidget(RequestReplay);
    column->addWidget(spRequests, 1);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(kRefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TRequestsView::Refresh);

    BaseUrl = [] { return QStringLiteral("http://localhost"); };
}

void TRequestsView::Refresh() {
    RequestRows->Refresh();
}

void TRequestsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    FRefreshTimer->start();
}

void TRequestsView::hideEvent(QHideEvent* event) {
    FRefreshTimer->stop();
    // A hidden view holds no records: those the ring drops meanwhile would
    // otherwise stay alive here, beyond the ring's memory bound.
    RequestRows->Clear();
    ShowSelected();
    QWidget::hideEvent(event);
}

bool TRequestsView::SelectRequest(uint64_t id) {
    Refresh();
    const int row = RequestRows->RowOf(id);
    if (row < 0) return false;
    QModelIndex shown = RequestFilter->mapFromSource(RequestRows->index(row, 0));
    if (!shown.isValid()) {
        edRequestFilter->clear();
        shown = RequestFilter->mapFromSource(RequestRows->index(row, 0));
    }
    tvRequests->selectionModel()->setCurrentIndex(
        shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tvRequests->scrollTo(shown);
    ShowSelected();
    return true;
}

TRequestRecordRing::TRecordPtr TRequestsView::SelectedRecord() const {
    const QModelIndex current = tvRequests->selectionModel()->currentIndex();
    if (!current.isValid()) return nullptr;
    return RequestRows->RecordAt(RequestFilter->mapToSource(current).row());
}

void TRequestsView::ShowSelected() {
    const QModelIndex current = tvRequests->selectionModel()->currentIndex();
    const int row = current.isValid() ? RequestFilter->mapToSource(current).row() : -1;
    const auto record = RequestRows->RecordAt(row);
    btCopyAsCurl->setEnabled(record != nullptr);
    ShowMailButton(record.get());
    RequestReplay->SetRecord(record);
    if (!record) {
        teRequestDetails->clear();
        return;
    }
    teRequestDetails->setPlainText(RequestDetailsText(*record, *RequestRows->ExplanationAt(row)));
}

void TRequestsView::ShowMailButton(const TRequestRecord* record) {
    const std::vector<std::string> none;
    const std::vector<std::string>& mail =
        record && record->HasProgram ? record->Program.Mail : none;
    btShowMail->setVisible(!mail.empty());
    if (QMenu* old = btShowMail->menu()) {
        btShowMail->setMenu(nullptr);
        old->deleteLater();
    }
    btShowMail->setText(mail.size() > 1 ? QStringLiteral("Show caught mail (%1)").arg(mail.size())
                                        : QStringLiteral("Show caught mail"));
    if (mail.size() < 2) return;
    auto* menu = new QMenu(btShowMail);
    for (const std::string& name : mail) {
        const QString file = Text(name);
        menu->addAction(file, this, [this, file] { emit ShowMailRequested(file); });
    }
    btShowMail->setMenu(menu);
}

QString TRequestsView::CurlForSelection() const {
    const auto record = SelectedRecord();
    if (!record) return {};
    const std::string command = CurlCommand(*record, BaseUrl().toStdString());
    return Text(command);
}

void TRequestsView::btCopyAsCurlClick() {
    const QString command = CurlForSelection();
    if (!command.isEmpty()) QApplication::clipboard()->setText(command);
}
