#include "shell/why_link.h"

#include <QDateTime>

#include "server/request_explanation.h"
#include "server/request_record.h"

namespace {

// A record's start may lie a little before the navigation was announced.
constexpr int64_t kSlackMs = 1000;
constexpr int kLateLooks = 3;
constexpr int kLookIntervalMs = 200;

}  // namespace

TWhyLink::TWhyLink(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lbWhy"));
    setText(QStringLiteral("<a href=\"why\">Why?</a>"));
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setToolTip(QStringLiteral("Show what the server saw of this page, and why it failed"));
    connect(this, &QLabel::linkActivated, this, [this] { Open(); });
    FLookAgain = new QTimer(this);
    FLookAgain->setSingleShot(true);
    FLookAgain->setInterval(kLookIntervalMs);
    connect(FLookAgain, &QTimer::timeout, this, &TWhyLink::Look);
    hide();
    FStartedMs = QDateTime::currentMSecsSinceEpoch();
}

void TWhyLink::NavigationStarted() {
    FLookAgain->stop();
    FLooksLeft = 0;
    FRequestId = 0;
    FStartedMs = QDateTime::currentMSecsSinceEpoch();
    hide();
}

void TWhyLink::LoadFinished(const QUrl& url) {
    FLookAgain->stop();
    FTarget = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (FTarget.isEmpty()) FTarget = "/";
    FPath = url.path(QUrl::FullyDecoded).toUtf8();
    if (FPath.isEmpty()) FPath = "/";
    FLooksLeft = kLateLooks;
    Look();
}

void TWhyLink::Look() {
    const TRequestRecordRing* ring = Requests ? Requests() : nullptr;
    if (!ring) return;
    const uint64_t id = FindFailedRequest(
        *ring, std::string_view(FTarget.constData(), static_cast<std::size_t>(FTarget.size())),
        FStartedMs - kSlackMs,
        std::string_view(FPath.constData(), static_cast<std::size_t>(FPath.size())));
    if (id != 0) {
        FRequestId = id;
        show();
        return;
    }
    if (FLooksLeft-- > 0) FLookAgain->start();
}

void TWhyLink::Open() {
    if (FRequestId != 0 && OpenRequest) OpenRequest(FRequestId);
}
