#include "shell/sites_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include "tests/shell/support/qt_application.h"

namespace {

TSiteList TwoSites() {
    TSiteList sites;
    sites.Folder = "/home/u/sites";
    TSite blog;
    blog.Name = "blog";
    blog.Folder = blog.Root = "/home/u/sites/blog";
    TSite shop;
    shop.Name = "shop";
    shop.Folder = "/home/u/sites/shop";
    shop.Root = "/home/u/sites/shop/public";
    shop.ApplicationByItself = true;
    sites.Sites = {blog, shop};
    return sites;
}

TEST(SitesViewTest, ListsEachSiteWithItsAddressesAndOpensTheOneClicked) {
    TSitesView view;
    view.Show(TwoSites(), 8080, 8443,
              QStringLiteral("/home/u/.local/share/veskara/tls/authority.crt"));
    ASSERT_EQ(view.tvSites->topLevelItemCount(), 2);
    QTreeWidgetItem* shop = view.tvSites->topLevelItem(1);
    EXPECT_EQ(shop->text(0), "shop");
    EXPECT_EQ(shop->text(1), "http://shop.localhost:8080/");
    EXPECT_EQ(shop->text(2), "https://shop.localhost:8443/");
    EXPECT_EQ(shop->text(3), "/home/u/sites/shop/public");
    EXPECT_TRUE(shop->text(4).contains("application"));
    EXPECT_TRUE(view.lbHttps->text().contains("8443"));

    QSignalSpy opened(&view, &TSitesView::OpenAddress);
    emit view.tvSites->itemClicked(shop, 2);
    emit view.tvSites->itemClicked(view.tvSites->topLevelItem(0), 0);
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened[0][0].toString(), "https://shop.localhost:8443/");
    EXPECT_EQ(opened[1][0].toString(), "http://blog.localhost:8080/");
}

TEST(SitesViewTest, CopyPathPutsTheAuthorityCertificatesPathOnTheClipboard) {
    TSitesView view;
    view.Show({}, 80, 0, QStringLiteral("/x/tls/authority.crt"));
    EXPECT_TRUE(view.lbHttps->text().contains("off"));
    EXPECT_TRUE(view.lbSitesFolder->text().contains("No sites folder"));
    view.btCopyAuthorityPath->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "/x/tls/authority.crt");
}

TEST(SitesViewTest, TheUsualPortsAreLeftOutOfTheAddresses) {
    EXPECT_EQ(TSitesView::SiteAddress("blog", false, 80), "http://blog.localhost/");
    EXPECT_EQ(TSitesView::SiteAddress("blog", true, 443), "https://blog.localhost/");
    EXPECT_EQ(TSitesView::SiteAddress("blog", true, 80), "https://blog.localhost:80/");
}

}  // namespace
