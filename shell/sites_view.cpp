#include "shell/sites_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace {

enum TColumn { kSite, kAddress, kHttpsAddress, kFolder, kMode };

}  // namespace

TSitesView::TSitesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SitesView"));
    auto* column = new QVBoxLayout(this);
    lbHttps = new QLabel(this);
    lbHttps->setObjectName(QStringLiteral("lbHttps"));
    lbHttps->setWordWrap(true);
    column->addWidget(lbHttps);

    auto* row = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("Authority certificate:"), this);
    edAuthorityPath = new QLineEdit(this);
    edAuthorityPath->setObjectName(QStringLiteral("edAuthorityPath"));
    edAuthorityPath->setReadOnly(true);
    label->setBuddy(edAuthorityPath);
    btCopyAuthorityPath = new QPushButton(QStringLiteral("Copy path"), this);
    btCopyAuthorityPath->setObjectName(QStringLiteral("btCopyAuthorityPath"));
    row->addWidget(label);
    row->addWidget(edAuthorityPath, 1);
    row->addWidget(btCopyAuthorityPath);
    column->addLayout(row);
    connect(btCopyAuthorityPath, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(edAuthorityPath->text()); });

    lbSitesFolder = new QLabel(this);
    lbSitesFolder->setObjectName(QStringLiteral("lbSitesFolder"));
    lbSitesFolder->setWordWrap(true);
    column->addWidget(lbSitesFolder);
    tvSites = new QTreeWidget(this);
    tvSites->setObjectName(QStringLiteral("tvSites"));
    tvSites->setRootIsDecorated(false);
    tvSites->setHeaderLabels({QStringLiteral("Site"), QStringLiteral("Address"),
                              QStringLiteral("HTTPS address"), QStringLiteral("Served from"),
                              QStringLiteral("Mode")});
    tvSites->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    column->addWidget(tvSites, 1);
    // The HTTPS address opens when it is the one clicked; any other column opens the plain one.
    connect(tvSites, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int col) {
        const QString https = item->text(kHttpsAddress);
        emit OpenAddress(col == kHttpsAddress && !https.isEmpty() ? https : item->text(kAddress));
    });
}

QString TSitesView::SiteAddress(const QString& name, bool https, int port) {
    const bool usual = port == (https ? 443 : 80);
    return QLatin1String(https ? "https://" : "http://") + name + QLatin1String(".localhost") +
           (usual ? QString() : QLatin1Char(':') + QString::number(port)) + QLatin1Char('/');
}

void TSitesView::Show(const TSiteList& sites, int port, int httpsPort,
                      const QString& authorityPath) {
    lbHttps->setText(
        httpsPort == 0
            ? QStringLiteral("HTTPS is off: give it a port in \"Config Server\" (HTTPS port).")
            : QStringLiteral("HTTPS on port %1, with a certificate of this server's own "
                             "authority, which this browser trusts. For curl or another "
                             "browser, trust the authority's certificate on purpose:")
                  .arg(httpsPort));
    edAuthorityPath->setText(authorityPath);
    lbSitesFolder->setText(
        sites.Folder.empty()
            ? QStringLiteral("No sites folder: set one in \"Config Server\" (Sites folder) to "
                             "serve each of its folders as NAME.localhost.")
            : QStringLiteral("Sites below %1:").arg(QString::fromStdString(sites.Folder)));
    tvSites->clear();
    for (const TSite& site : sites.Sites) {
        const QString name = QString::fromStdString(site.Name);
        auto* item = new QTreeWidgetItem(tvSites);
        item->setText(kSite, name);
        item->setText(kAddress, SiteAddress(name, false, port));
        if (httpsPort != 0) item->setText(kHttpsAddress, SiteAddress(name, true, httpsPort));
        item->setText(kFolder, QString::fromStdString(site.Root));
        item->setText(kMode, site.ApplicationByItself
                                 ? QStringLiteral("PHP application (index.php)")
                             : !site.ConfigPath.empty() ? QStringLiteral("its .veskara.conf")
                                                        : QStringLiteral("as the server"));
    }
}
