#pragma once

#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>

class TRequestRecordRing;

// The status bar's "Why?" link: after a main-frame load whose request the
// server records as failed (the same target, begun since the navigation
// started), it shows, and a click opens the server window on that request.
// The next navigation hides it again.
class TWhyLink : public QLabel {
    Q_OBJECT
  public:
    explicit TWhyLink(QWidget* parent = nullptr);

    // The ring to look in, none while there is no server window.
    std::function<const TRequestRecordRing*()> Requests;
    // Opens the server window on the request.
    std::function<void(uint64_t id)> OpenRequest;

    // The request the link points at, 0 while it is hidden.
    uint64_t RequestId() const { return FRequestId; }
    // Still looking for a record that may come just after the load.
    bool Looking() const { return FLookAgain->isActive(); }

  public slots:
    void NavigationStarted();
    void LoadFinished(const QUrl& url);
    void Open();

  private:
    // The record is kept as the server finishes the answer, which may come
    // just after the engine reports the load; a few late looks cover that.
    void Look();

    uint64_t FRequestId = 0;
    int64_t FStartedMs = 0;
    QByteArray FTarget;
    QByteArray FPath;  // decoded
    int FLooksLeft = 0;
    QTimer* FLookAgain = nullptr;
};
