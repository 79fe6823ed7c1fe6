#include "shell/downloads_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace {

enum : int { kFileColumn = 0, kStateColumn = 1, kFolderColumn = 2 };

}  // namespace

QString DownloadSizeText(qint64 bytes) {
    if (bytes < 0) {
        return QStringLiteral("?");
    }
    if (bytes < 1024) {
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    }
    const double kb = bytes / 1024.0;
    if (kb < 1024) {
        return QStringLiteral("%1 KB").arg(kb, 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(kb / 1024.0, 0, 'f', 1);
}

QString DownloadStateText(const QWebEngineDownloadRequest& download) {
    switch (download.state()) {
        case QWebEngineDownloadRequest::DownloadRequested:
        case QWebEngineDownloadRequest::DownloadInProgress:
            if (download.totalBytes() > 0) {
                return QStringLiteral("%1% (%2 of %3)")
                    .arg(download.receivedBytes() * 100 / download.totalBytes())
                    .arg(DownloadSizeText(download.receivedBytes()),
                         DownloadSizeText(download.totalBytes()));
            }
            return DownloadSizeText(download.receivedBytes());
        case QWebEngineDownloadRequest::DownloadCompleted: {
            // A saved page counts its parts, not its bytes: the file tells.
            const QFileInfo file(
                QDir(download.downloadDirectory()).filePath(download.downloadFileName()));
            return QStringLiteral("Done, %1")
                .arg(DownloadSizeText(file.isFile() ? file.size() : download.receivedBytes()));
        }
        case QWebEngineDownloadRequest::DownloadCancelled:
            return QStringLiteral("Cancelled");
        case QWebEngineDownloadRequest::DownloadInterrupted:
            return QStringLiteral("Failed: %1").arg(download.interruptReasonString());
    }
    return QString();
}

TDownloadsWindow::TDownloadsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("DownloadsWindow"));
    setWindowTitle(QStringLiteral("Downloads"));
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    auto* column = new QVBoxLayout(this);
    tvDownloads = new QTableWidget(0, 3, this);
    tvDownloads->setObjectName(QStringLiteral("tvDownloads"));
    tvDownloads->setHorizontalHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("State"), QStringLiteral("Folder")});
    tvDownloads->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvDownloads->setSelectionMode(QAbstractItemView::SingleSelection);
    tvDownloads->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvDownloads->verticalHeader()->hide();
    tvDownloads->horizontalHeader()->setStretchLastSection(true);
    tvDownloads->horizontalHeader()->setSectionResizeMode(kFileColumn,
                                                          QHeaderView::ResizeToContents);
    tvDownloads->horizontalHeader()->setSectionResizeMode(kStateColumn,
                                                          QHeaderView::ResizeToContents);
    connect(tvDownloads, &QTableWidget::itemSelectionChanged, this,
            &TDownloadsWindow::UpdateButtons);
    connect(tvDownloads, &QTableWidget::cellDoubleClicked, this, &TDownloadsWindow::OpenClick);
    auto* buttons = new QHBoxLayout;
    btOpen = new QPushButton(QStringLiteral("Open"), this);
    btOpen->setObjectName(QStringLiteral("btOpen"));
    btShowInFolder = new QPushButton(QStringLiteral("Show in folder"), this);
    btShowInFolder->setObjectName(QStringLiteral("btShowInFolder"));
    connect(btOpen, &QPushButton::clicked, this, &TDownloadsWindow::OpenClick);
    connect(btShowInFolder, &QPushButton::clicked, this, &TDownloadsWindow::ShowInFolderClick);
    buttons->addStretch(1);
    buttons->addWidget(btOpen);
    buttons->addWidget(btShowInFolder);
    column->addWidget(tvDownloads, 1);
    column->addLayout(buttons);
    resize(560, 300);
    UpdateButtons();
}

void TDownloadsWindow::Add(QWebEngineDownloadRequest* download) {
    FRows.prepend(TRow{download, QDir::cleanPath(download->downloadDirectory() + QLatin1Char('/') +
                                                 download->downloadFileName())});
    tvDownloads->insertRow(0);
    for (int column : {kFileColumn, kStateColumn, kFolderColumn}) {
        tvDownloads->setItem(0, column, new QTableWidgetItem);
    }
    auto follow = [this, download] {
        const int row = RowOf(download);
        if (row >= 0) {
            Update(row);
        }
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, follow);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, follow);
    Update(0);
    tvDownloads->selectRow(0);
}

QStringList TDownloadsWindow::Files() const {
    QStringList files;
    for (const TRow& row : FRows) {
        files << row.File;
    }
    return files;
}

int TDownloadsWindow::RowOf(const QWebEngineDownloadRequest* download) const {
    for (int i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Download == download) {
            return i;
        }
    }
    return -1;
}

void TDownloadsWindow::Update(int row) {
    const QFileInfo file(FRows[row].File);
    tvDownloads->item(row, kFileColumn)->setText(file.fileName());
    tvDownloads->item(row, kFolderColumn)->setText(file.path());
    if (FRows[row].Download) {
        tvDownloads->item(row, kStateColumn)->setText(DownloadStateText(*FRows[row].Download));
    }
    UpdateButtons();
}

QString TDownloadsWindow::SelectedFile() const {
    const QList<QTableWidgetSelectionRange> ranges = tvDownloads->selectedRanges();
    if (ranges.isEmpty() || ranges.first().topRow() >= FRows.size()) {
        return QString();
    }
    return FRows[ranges.first().topRow()].File;
}

void TDownloadsWindow::UpdateButtons() {
    const QString file = SelectedFile();
    btOpen->setEnabled(!file.isEmpty() && QFileInfo(file).isFile());
    btShowInFolder->setEnabled(!file.isEmpty() && QFileInfo(file).dir().exists());
}

void TDownloadsWindow::OpenClick() {
    const QString file = SelectedFile();
    if (!file.isEmpty() && QFileInfo(file).isFile()) {
        OpenUrl(QUrl::fromLocalFile(file));
    }
}

void TDownloadsWindow::ShowInFolderClick() {
    const QString file = SelectedFile();
    if (!file.isEmpty()) {
        OpenUrl(QUrl::fromLocalFile(QFileInfo(file).path()));
    }
}
