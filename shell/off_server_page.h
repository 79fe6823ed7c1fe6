#pragma once

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

// Whether the address names this machine: the loopback names and addresses,
// the machine's own name and the addresses of its interfaces. Only those can
// be served by the Internal Server.
bool IsThisMachine(const QUrl& url);

// What a tab shows in place of the engine's "can't be reached" page when a
// page of this machine could not load while the Internal Server is off. It
// is a window of the browser's own, not web content: no address leads to it
// and no page's script can press its button, which only a click reaches.
class TOffServerPage : public QWidget {
    Q_OBJECT
  public:
    explicit TOffServerPage(QWidget* parent = nullptr);

    // Shows the page for the address that failed.
    void ShowFor(const QUrl& url);
    const QUrl& FailedUrl() const { return FFailedUrl; }

    QLabel* lbTitle = nullptr;
    QLabel* lbText = nullptr;
    QPushButton* btSwitchOn = nullptr;

  signals:
    void SwitchOnClicked();

  private:
    QUrl FFailedUrl;
};
