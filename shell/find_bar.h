#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWidget>

// Find in page: the text box, Next and Previous, and how many matches the
// page holds with the one that is marked.
class TFindBar : public QWidget {
    Q_OBJECT
  public:
    explicit TFindBar(QWidget* parent = nullptr);

    // The page to search; the bar forgets the last one's marks.
    void SetPage(QWebEnginePage* page);
    // Shows the bar with its text selected, ready for typing.
    void Open();

    QLineEdit* edFind = nullptr;
    QToolButton* btPrevious = nullptr;
    QToolButton* btNext = nullptr;
    QLabel* lbCount = nullptr;
    QToolButton* btClose = nullptr;

    int Matches() const { return FMatches; }
    int ActiveMatch() const { return FActive; }

  public slots:
    void FindNext();
    void FindPrevious();
    void Close();

  signals:
    // A search ended with its count shown.
    void Found(int matches, int active);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Find(QWebEnginePage::FindFlags flags);
    void ShowResult(const QWebEngineFindTextResult& result);

    QPointer<QWebEnginePage> FPage;
    QMetaObject::Connection FResults;
    int FMatches = 0;
    int FActive = 0;
};
