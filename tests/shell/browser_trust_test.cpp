#include "shell/browser_trust.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QSslCertificate>
#include <filesystem>

#include "server/local_authority.h"
#include "tests/shell/support/qt_application.h"

namespace {

std::string LeafDer(const std::string& pemPath) {
    QFile file(QString::fromStdString(pemPath));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray der = QSslCertificate(file.readAll(), QSsl::Pem).toDer();
    return std::string(der.constData(), der.size());
}

TEST(BrowserTrustTest, OnlyTheAuthoritysCertificatesForThisMachinesHostsAreAccepted) {
    TTempFolder temp;
    TLocalAuthority ours(temp.File("tls"), "devbox");
    ours.Prepare({"blog"});
    // Another key of the same authority, as a server the engine has no pin for would have.
    std::filesystem::create_directories(temp.File("same"));
    for (const char* file : {"authority.crt", "authority.key"})
        std::filesystem::copy_file(temp.File("tls/") + file, temp.File("same/") + file);
    TLocalAuthority same(temp.File("same"), "devbox");
    same.Prepare({});
    TLocalAuthority other(temp.File("other"), "devbox");
    other.Prepare({});

    const std::string folder = temp.File("tls");
    EXPECT_TRUE(AcceptLocalCertificate(folder, "localhost", LeafDer(ours.ServerCertificatePath())));
    EXPECT_TRUE(
        AcceptLocalCertificate(folder, "blog.localhost", LeafDer(ours.ServerCertificatePath())));
    EXPECT_TRUE(AcceptLocalCertificate(folder, "localhost", LeafDer(same.ServerCertificatePath())));
    EXPECT_FALSE(
        AcceptLocalCertificate(folder, "localhost", LeafDer(other.ServerCertificatePath())));
    // A name the certificate does not carry, and a host of another machine.
    EXPECT_FALSE(
        AcceptLocalCertificate(folder, "shop.localhost", LeafDer(ours.ServerCertificatePath())));
    EXPECT_FALSE(
        AcceptLocalCertificate(folder, "example.com", LeafDer(ours.ServerCertificatePath())));
}

TEST(BrowserTrustTest, TheSwitchNamesTheServerKeysPinAndMakesTheKeyOnlyWhenAsked) {
    TTempFolder temp;
    EXPECT_EQ(BrowserTrustSwitch(temp.File("tls"), false), "");
    const std::string flag = BrowserTrustSwitch(temp.File("tls"), true);
    TLocalAuthority authority(temp.File("tls"), "");
    EXPECT_EQ(flag, "--ignore-certificate-errors-spki-list=" + authority.ServerKeyPin());
    EXPECT_EQ(BrowserTrustSwitch(temp.File("tls"), false), flag);
}

TEST(BrowserTrustTest, TheAddressBoxOffersTheHttpsAddressOnceWhenHttpsIsOn) {
    QComboBox box;
    box.setEditable(true);
    OfferHttpsAddress(box, 0);
    EXPECT_EQ(box.count(), 0);
    OfferHttpsAddress(box, 8443);
    OfferHttpsAddress(box, 8443);
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box.itemText(0), "https://localhost:8443");
    OfferHttpsAddress(box, 443);
    EXPECT_EQ(box.itemText(1), "https://localhost");
}

}  // namespace
