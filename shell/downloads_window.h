#pragma once

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWidget>
#include <functional>

// The Downloads list: every download of the run with its file, its progress
// and its state; "Open" opens the selected file with the desktop's program,
// "Show in folder" its folder.
class TDownloadsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TDownloadsWindow(QWidget* parent = nullptr);

    // Adds an accepted download at the top of the list and follows it.
    void Add(QWebEngineDownloadRequest* download);
    // The file of each row, top first.
    QStringList Files() const;

    // Hands a file or folder to the desktop, replaceable in tests.
    std::function<bool(const QUrl& url)> OpenUrl;

    QTableWidget* tvDownloads = nullptr;
    QPushButton* btOpen = nullptr;
    QPushButton* btShowInFolder = nullptr;

  public slots:
    void OpenClick();
    void ShowInFolderClick();

  private:
    struct TRow {
        QPointer<QWebEngineDownloadRequest> Download;
        QString File;
    };
    void Update(int row);
    int RowOf(const QWebEngineDownloadRequest* download) const;
    QString SelectedFile() const;
    void UpdateButtons();

    QList<TRow> FRows;
};

// "12.3 MB of 40.0 MB": sizes as people read them.
QString DownloadSizeText(qint64 bytes);
// What the status bar and the list say of a download's progress.
QString DownloadStateText(const QWebEngineDownloadRequest& download);
