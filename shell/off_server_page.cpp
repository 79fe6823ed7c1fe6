#include "shell/off_server_page.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QVBoxLayout>
#include <algorithm>

bool IsThisMachine(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        return false;
    }
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    if (host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    if (address.isNull()) {
        return false;
    }
    if (address.isLoopback()) {
        return true;
    }
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(),
                       [&](const QHostAddress& a) { return a.isEqual(address); });
}

TOffServerPage::TOffServerPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OffServerPage"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, palette().color(QPalette::Base));
    setPalette(colours);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(16);
    lbTitle = new QLabel(QStringLiteral("The Internal Server is switched off"), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    QFont big = lbTitle->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    lbTitle->setFont(big);
    lbText = new QLabel(this);
    lbText->setObjectName(QStringLiteral("lbText"));
    lbText->setWordWrap(true);
    lbText->setTextFormat(Qt::PlainText);
    lbText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btSwitchOn = new QPushButton(QStringLiteral("Switch on the Internal Server"), this);
    btSwitchOn->setObjectName(QStringLiteral("btSwitchOn"));
    btSwitchOn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(btSwitchOn, &QPushButton::clicked, this, &TOffServerPage::SwitchOnClicked);
    column->addWidget(lbTitle);
    column->addWidget(lbText);
    column->addWidget(btSwitchOn);
    column->addStretch(1);
}

void TOffServerPage::ShowFor(const QUrl& url) {
    FFailedUrl = url;
    lbText->setText(
        QStringLiteral("%1 could not be loaded: nothing answers on this machine at %2, and the "
                       "Internal Server is off.\n\nSwitch it on to serve this page; the page "
                       "loads again by itself once the server runs.")
            .arg(url.toString(), url.authority()));
}
