#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/caught_mail.h"

// The rows of the Mail page: the caught messages, newest on top.
class TMailListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum TColumn { ColTime, ColFrom, ColTo, ColSubject };
    static constexpr int ColumnCount = 4;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void SetMessages(const std::vector<TCaughtMailSummary>& messages);
    const TCaughtMailSummary* MessageAt(int row) const;
    int RowOf(const QString& fileName) const;

  private:
    std::vector<TCaughtMailSummary> FMessages;
};

// The document of the HTML view: it loads nothing a message names, neither
// images nor style sheets, remote or local, nor data it carries inline. A
// message's HTML is shown as its text and markup alone, so opening it tells
// no server that it was read and reads no file of this machine.
class TMailDocument : public QTextDocument {
    Q_OBJECT
  public:
    using QTextDocument::QTextDocument;
    // How many resources the shown messages asked for (and did not get).
    int RefusedResources = 0;

  protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// The HTML view: a text browser, which runs no scripts, over a document that
// loads no resources; links are not followed.
class TMailBrowser : public QTextBrowser {
    Q_OBJECT
  public:
    explicit TMailBrowser(QWidget* parent = nullptr);
    TMailDocument* MailDocument() const { return FDocument; }
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    TMailDocument* FDocument = nullptr;
};

// The server window's Mail page: what PHP's mail() sent while mail was
// caught, listed by time, sender, recipients and subject, and the selected
// message with its text, its HTML, its attachments by name and its source.
class TMailView : public QWidget {
    Q_OBJECT
  public:
    explicit TMailView(QWidget* parent = nullptr);

    // The folder the messages are kept in, and whether catching is on; asked
    // at each refresh, as saving the settings can change them.
    std::function<std::string()> MailFolder;
    std::function<bool()> CatchingOn;

    // Shows the message with that file name selected; false when the folder
    // does not hold it.
    bool SelectMessage(const QString& fileName);
    // The file name of the message shown, empty when none.
    QString SelectedMessage() const;

    QLabel* lbMailFolder = nullptr;
    QTableView* tvMail = nullptr;
    TMailListModel* MailRows = nullptr;
    QSplitter* spMail = nullptr;
    QLabel* lbMailHeaders = nullptr;
    QListWidget* lwAttachments = nullptr;
    QTabWidget* pcMailParts = nullptr;
    QPlainTextEdit* teMailText = nullptr;
    TMailBrowser* tbMailHtml = nullptr;
    QPlainTextEdit* teMailSource = nullptr;

  public slots:
    void Refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void ShowSelected();
    void ShowFolderLine();

    std::unique_ptr<TCaughtMailList> FList;
    QString FShown;
    QTimer* FRefreshTimer = nullptr;
};

// "512 bytes", "3.4 KiB", "1.2 MiB".
QString MailSizeText(int64_t bytes);
