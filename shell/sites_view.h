#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include "server/site_list.h"

// The server window's "Sites" page: whether HTTPS is on, where the server's
// own authority certificate is (with "Copy path", for whoever wants curl or
// another browser to trust it on purpose), and the named sites with their
// addresses; a click on a site opens it in the browser.
class TSitesView : public QWidget {
    Q_OBJECT
  public:
    explicit TSitesView(QWidget* parent = nullptr);

    // port: the plain port; httpsPort 0 when HTTPS is off.
    void Show(const TSiteList& sites, int port, int httpsPort, const QString& authorityPath);

    // The addresses a site is served at: http://NAME.localhost:PORT/ and,
    // with HTTPS on, https://NAME.localhost:HTTPSPORT/ (no port for 80 and 443).
    static QString SiteAddress(const QString& name, bool https, int port);

    QLabel* lbHttps = nullptr;
    QLineEdit* edAuthorityPath = nullptr;
    QPushButton* btCopyAuthorityPath = nullptr;
    QLabel* lbSitesFolder = nullptr;
    QTreeWidget* tvSites = nullptr;

  signals:
    void OpenAddress(const QString& address);
};
