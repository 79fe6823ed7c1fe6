#include "shell/mail_view.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHeaderView>
#include <QVBoxLayout>

namespace {

// How often a shown page looks at the folder: one listing of at most a
// thousand names; only new files are read.
constexpr int kRefreshMs = 1000;

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString TimeText(int64_t unixMs) {
    return QDateTime::fromMSecsSinceEpoch(unixMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString MailSizeText(int64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(static_cast<double>(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

int TMailListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FMessages.size());
}

int TMailListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TMailListModel::data(const QModelIndex& index, int role) const {
    const TCaughtMailSummary* m = MessageAt(index.row());
    if (!index.isValid() || m == nullptr) return {};
    if (role == Qt::ToolTipRole && index.column() == ColTime)
        return Text(m->FileName) + QStringLiteral(", ") + MailSizeText(m->Size);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case ColTime:
            return TimeText(m->KeptUnixMs);
        case ColFrom:
            return Text(m->From);
        case ColTo:
            return Text(m->To);
        case ColSubject:
            return m->Subject.empty() ? QStringLiteral("(no subject)") : Text(m->Subject);
        default:
            return {};
    }
}

QVariant TMailListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kNames[ColumnCount] = {"Time", "From", "To", "Subject"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section])
                                                 : QVariant();
}

void TMailListModel::SetMessages(const std::vector<TCaughtMailSummary>& messages) {
    beginResetModel();
    FMessages = messages;
    endResetModel();
}

const TCaughtMailSummary* TMailListModel::MessageAt(int row) const {
    return row >= 0 && row < rowCount() ? &FMessages[static_cast<std::size_t>(row)] : nullptr;
}

int TMailListModel::RowOf(const QString& fileName) const {
    const std::string name = fileName.toStdString();
    for (std::size_t i = 0; i < FMessages.size(); ++i)
        if (FMessages[i].FileName == name) return static_cast<int>(i);
    return -1;
}

QVariant TMailDocument::loadResource(int, const QUrl&) {
    ++RefusedResources;
    return {};
}

TMailBrowser::TMailBrowser(QWidget* parent) : QTextBrowser(parent) {
    FDocument = new TMailDocument(this);
    setDocument(FDocument);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths({});
}

QVariant TMailBrowser::loadResource(int type, const QUrl& name) {
    return FDocument->resource(type, name);
}

TMailView::TMailView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MailView"));

    lbMailFolder = new QLabel(this);
    lbMailFolder->setObjectName(QStringLiteral("lbMailFolder"));
    lbMailFolder->setTextFormat(Qt::PlainText);
    lbMailFolder->setWordWrap(true);
    lbMailFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);

    spMail = new QSplitter(Qt::Vertical, this);
    spMail->setObjectName(QStringLiteral("spMail"));
    spMail->setChildrenCollapsible(false);

    MailRows = new TMailListModel(this);
    MailRows->setObjectName(QStringLiteral("MailRows"));
    tvMail = new QTableView(spMail);
    tvMail->setObjectName(QStringLiteral("tvMail"));
    tvMail->setModel(MailRows);
    tvMail->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvMail->setSelectionMode(QAbstractItemView::SingleSelection);
    tvMail->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMail->setWordWrap(false);
    tvMail->setShowGrid(false);
    tvMail->verticalHeader()->hide();
    tvMail->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvMail->verticalHeader()->setDefaultSectionSize(tvMail->fontMetrics().height() + 4);
    tvMail->horizontalHeader()->setStretchLastSection(true);
    tvMail->setColumnWidth(
        TMailListModel::ColTime,
        tvMail->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
    tvMail->setColumnWidth(TMailListModel::ColFrom, 200);
    tvMail->setColumnWidth(TMailListModel::ColTo, 200);
    connect(tvMail->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowSelected(); });

    auto* details = new QWidget(spMail);
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    lbMailHeaders = new QLabel(details);
    lbMailHeaders->setObjectName(QStringLiteral("lbMailHeaders"));
    lbMailHeaders->setTextFormat(Qt::PlainText);
    lbMailHeaders->setWordWrap(true);
    lbMailHeaders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lwAttachments = new QListWidget(details);
    lwAttachments->setObjectName(QStringLiteral("lwAttachments"));
    lwAttachments->setMaximumHeight(lwAttachments->fontMetrics().height() * 4 + 8);
    lwAttachments->hide();
    pcMailParts = new QTabWidget(details);
    pcMailParts->setObjectName(QStringLiteral("pcMailParts"));
    pcMailParts->setDocumentMode(true);
    teMailText = new QPlainTextEdit(pcMailParts);
    teMailText->setObjectName(QStringLiteral("teMailText"));
    teMailText->setReadOnly(true);
    tbMailHtml = new TMailBrowser(pcMailParts);
    tbMailHtml->setObjectName(QStringLiteral("tbMailHtml"));
    teMailSource = new QPlainTextEdit(pcMailParts);
    teMailSource->setObjectName(QStringLiteral("teMailSource"));
    teMailSource->setReadOnly(true);
    teMailSource->setLineWrapMode(QPlainTextEdit::NoWrap);
    teMailSource->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pcMailParts->addTab(teMailText, QStringLiteral("Text"));
    pcMailParts->addTab(tbMailHtml, QStringLiteral("HTML"));
    pcMailParts->addTab(teMailSource, QStringLiteral("Source"));
    detailColumn->addWidget(lbMailHeaders);
    detailColumn->addWidget(lwAttachments);
    detailColumn->addWidget(pcMailParts, 1);

    spMail->addWidget(tvMail);
    spMail->addWidget(details);
    spMail->setStretchFactor(0, 2);
    spMail->setStretchFactor(1, 3);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(lbMailFolder);
    column->addWidget(spMail, 1);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(kRefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TMailView::Refresh);
    ShowSelected();
}

void TMailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    FRefreshTimer->start();
}

void TMailView::hideEvent(QHideEvent* event) {
    FRefreshTimer->stop();
    QWidget::hideEvent(event);
}

void TMailView::ShowFolderLine() {
    const QString folder = FList ? Text(FList->Folder()) : QString();
    const int count = MailRows->rowCount();
    const QString kept =
        count == 1 ? QStringLiteral("1 message") : QStringLiteral("%1 messages").arg(count);
    if (CatchingOn && CatchingOn())
        lbMailFolder->setText(
            QStringLiteral("PHP's mail() is caught and never sent: %1 kept in %2.")
                .arg(kept, folder));
    else
        lbMailFolder->setText(
            QStringLiteral("Mail is not caught: PHP's mail() goes to the system's sendmail. Switch "
                           "on \"Catch PHP's mail\" in Config Server to keep it here instead. "
                           "%1 kept in %2.")
                .arg(kept, folder));
}

void TMailView::Refresh() {
    const std::string folder = MailFolder ? MailFolder() : std::string();
    if (!FList || FList->Folder() != folder) {
        FList = std::make_unique<TCaughtMailList>(folder);
        FList->Refresh();
    } else if (!FList->Refresh()) {
        ShowFolderLine();
        return;
    }
    // The new list keeps the message shown selected.
    const QString shown = FShown;
    {
        const QSignalBlocker quiet(tvMail->selectionModel());
        MailRows->SetMessages(FList->Messages());
    }
    const int row = MailRows->RowOf(shown);
    if (row >= 0)
        tvMail->selectionModel()->setCurrentIndex(
            MailRows->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        ShowSelected();
    ShowFolderLine();
}

bool TMailView::SelectMessage(const QString& fileName) {
    Refresh();
    const int row = MailRows->RowOf(fileName);
    if (row < 0) return false;
    const QModelIndex at = MailRows->index(row, 0);
    tvMail->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tvMail->scrollTo(at);
    ShowSelected();
    return true;
}

QString TMailView::SelectedMessage() const {
    return FShown;
}

void TMailView::ShowSelected() {
    const QModelIndex current = tvMail->selectionModel()->currentIndex();
    const TCaughtMailSummary* summary = MailRows->MessageAt(current.isValid() ? current.row() : -1);
    const QString name = summary ? Text(summary->FileName) : QString();
    if (name == FShown && !name.isEmpty()) return;
    FShown = name;
    lwAttachments->clear();
    lwAttachments->hide();
    teMailText->clear();
    tbMailHtml->clear();
    teMailSource->clear();
    pcMailParts->setTabEnabled(1, false);
    if (summary == nullptr) {
        lbMailHeaders->setText(MailRows->rowCount() == 0 ? QStringLiteral("No mail caught.")
                                                         : QStringLiteral("Select a message."));
        return;
    }
    const TCaughtMailRead read = ReadCaughtMail(FList->Folder(), summary->FileName);
    if (!read.Ok) {
        lbMailHeaders->setText(QStringLiteral("The message could not be read: ") +
                               Text(read.Error));
        return;
    }
    const TMailMessage& m = read.Message;
    QString headers = QStringLiteral("From: %1\nTo: %2\n").arg(Text(m.From), Text(m.To));
    if (!m.Cc.empty()) headers += QStringLiteral("Cc: %1\n").arg(Text(m.Cc));
    headers += QStringLiteral("Subject: %1\n").arg(Text(m.Subject));
    headers += QStringLiteral("Kept: %1 as %2 (%3)")
                   .arg(TimeText(summary->KeptUnixMs), name, MailSizeText(summary->Size));
    lbMailHeaders->setText(headers);
    for (const TMailAttachment& a : m.Attachments) {
        const QString shownName = a.Name.empty() ? QStringLiteral("(no name)") : Text(a.Name);
        lwAttachments->addItem(QStringLiteral("%1 (%2, %3)")
                                   .arg(shownName, Text(a.ContentType), MailSizeText(a.Size)));
    }
    lwAttachments->setVisible(!m.Attachments.empty());
    teMailText->setPlainText(m.Text.empty() ? QStringLiteral("(The message has no text part.)")
                                            : Text(m.Text));
    pcMailParts->setTabEnabled(1, !m.Html.empty());
    if (!m.Html.empty()) tbMailHtml->setHtml(Text(m.Html));
    teMailSource->setPlainText(Text(MailTextToUtf8(read.Source, "")));
    pcMailParts->setCurrentIndex(m.Text.empty() && !m.Html.empty() ? 1 : 0);
}
