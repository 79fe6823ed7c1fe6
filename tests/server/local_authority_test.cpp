#include "server/local_authority.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "live_server.h"
#include "run_command.h"

namespace {

int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Field(const std::string& certificate, const char* option) {
    std::string out;
    RunCommand("openssl x509 -noout " + std::string(option) + " -in '" + certificate + "'", out);
    return out;
}

std::string Der(const std::string& certificate, const std::string& folder) {
    std::string out;
    const std::string path = folder + "/leaf.der";
    RunCommand("openssl x509 -outform DER -in '" + certificate + "' -out '" + path + "'", out);
    return ReadAll(path);
}

class LocalAuthorityTest : public testing::Test {
  protected:
    TempFolder Temp;
    std::string Folder = Temp.Path() + "/data/veskara/tls";
};

TEST_F(LocalAuthorityTest, FirstUseMakesAPrivateFolderWithKeysOnlyTheOwnerCanRead) {
    TLocalAuthority authority(Folder, "devbox");
    const auto made = authority.Prepare({});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0].find("Made the local certificate authority"), std::string::npos);
    EXPECT_NE(made[1].find("localhost, devbox, 127.0.0.1, ::1"), std::string::npos) << made[1];
    EXPECT_EQ(ModeOf(Folder), 0700);
    EXPECT_EQ(ModeOf(authority.AuthorityKeyPath()), 0600);
    EXPECT_EQ(ModeOf(authority.ServerKeyPath()), 0600);
    EXPECT_NE(ModeOf(authority.AuthorityCertificatePath()), -1);
    EXPECT_NE(ModeOf(authority.ServerCertificatePath()), -1);

    // Nothing is made again while it is all there and current.
    const std::string serial = Field(authority.ServerCertificatePath(), "-serial");
    const std::string pin = authority.ServerKeyPin();
    EXPECT_EQ(pin.size(), 44u);
    EXPECT_TRUE(TLocalAuthority(Folder, "devbox").Prepare({}).empty());
    EXPECT_EQ(Field(authority.ServerCertificatePath(), "-serial"), serial);
    EXPECT_EQ(authority.ServerKeyPin(), pin);
}

TEST_F(LocalAuthorityTest, AFolderOpenToOthersIsClosedAndLooseKeysTightened) {
    TLocalAuthority authority(Folder, "devbox");
    authority.Prepare({});
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(authority.ServerKeyPath().c_str(), 0644), 0);
    authority.Prepare({});
    EXPECT_EQ(ModeOf(Folder), 0700);
    EXPECT_EQ(ModeOf(authority.ServerKeyPath()), 0600);
}

TEST_F(LocalAuthorityTest, TheAuthorityVouchesForThisMachineAloneEvenToOpenSsl) {
    TLocalAuthority authority(Folder, "DevBox");
    authority.Prepare({"blog"});
    const std::string ca = authority.AuthorityCertificatePath();
    std::string out;
    const std::string text = Field(ca, "-text");
    EXPECT_NE(text.find("X509v3 Name Constraints: critical"), std::string::npos);
    for (const char* permitted : {"DNS:localhost", "DNS:.localhost", "DNS:devbox",
                                  "IP:127.0.0.0/255.0.0.0", "IP:0:0:0:0:0:0:0:1/"})
        EXPECT_NE(text.find(permitted), std::string::npos) << permitted << "\n" << text;
    EXPECT_NE(text.find("CA:TRUE"), std::string::npos);

    EXPECT_EQ(
        RunCommand(
            "openssl verify -CAfile '" + ca + "' '" + authority.ServerCertificatePath() + "'", out),
        0)
        << out;
    // The authority's own key signing a certificate for another name: a
    // verifier that reads the constraints refuses it.
    const std::string dir = Temp.Path();
    ASSERT_EQ(
        RunCommand(
            "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "
            "/CN=example.com -addext subjectAltName=DNS:example.com -keyout '" +
                dir + "/other.key' -out '" + dir + "/other.csr' && openssl x509 -req -in '" + dir +
                "/other.csr' -CA '" + ca + "' -CAkey '" + authority.AuthorityKeyPath() +
                "' -CAcreateserial -days 30 -copy_extensions copy -out '" + dir + "/other.crt'",
            out),
        0)
        << out;
    EXPECT_NE(RunCommand("openssl verify -CAfile '" + ca + "' '" + dir + "/other.crt'", out), 0);
    EXPECT_NE(out.find("permitted subtree violation"), std::string::npos) << out;
    std::string why;
    EXPECT_FALSE(
        CertificateVerifiesAgainstAuthority(ca, Der(dir + "/other.crt", dir), "example.com", why));
    EXPECT_EQ(why, "permitted subtree violation");
}

TEST_F(LocalAuthorityTest, TheServerCertificateVerifiesForEachNameOfThisMachineAndNoOther) {
    TLocalAuthority authority(Folder, "devbox");
    authority.Prepare({"blog", "Shop"});
    const std::string der = Der(authority.ServerCertificatePath(), Temp.Path());
    struct Case {
        const char* host;
        bool verifies;
    };
    const Case cases[] = {
        {"localhost", true},    {"blog.localhost", true},   {"shop.localhost", true},
        {"devbox", true},       {"127.0.0.1", true},        {"::1", true},
        {"[::1]", true},        {"other.localhost", false}, {"a.blog.localhost", false},
        {"example.com", false}, {"127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::string why;
        EXPECT_EQ(CertificateVerifiesAgainstAuthority(authority.AuthorityCertificatePath(), der,
                                                      c.host, why),
                  c.verifies)
            << why;
    }
}

TEST_F(LocalAuthorityTest, AnotherAuthoritysCertificateForLocalhostDoesNotVerify) {
    TLocalAuthority ours(Folder, "devbox");
    ours.Prepare({});
    TLocalAuthority theirs(Temp.Path() + "/theirs", "devbox");
    theirs.Prepare({});
    std::string why;
    EXPECT_FALSE(CertificateVerifiesAgainstAuthority(
        ours.AuthorityCertificatePath(), Der(theirs.ServerCertificatePath(), Temp.Path()),
        "localhost", why));
    EXPECT_FALSE(why.empty());
    // Nor does anything that is no certificate, nor a missing authority.
    EXPECT_FALSE(CertificateVerifiesAgainstAuthority(ours.AuthorityCertificatePath(), "junk",
                                                     "localhost", why));
    EXPECT_FALSE(CertificateVerifiesAgainstAuthority(Temp.Path() + "/none.crt",
                                                     Der(ours.ServerCertificatePath(), Temp.Path()),
                                                     "localhost", why));
}

TEST_F(LocalAuthorityTest, ACertificateNearItsEndIsRenewedWithTheSameKey) {
    TLocalAuthority authority(Folder, "devbox");
    // Ten days of life is within the thirty days before the end.
    authority.Lifetimes.ServerDays = 10;
    authority.Prepare({});
    const std::string serial = Field(authority.ServerCertificatePath(), "-serial");
    const std::string pin = authority.ServerKeyPin();

    const auto made = authority.Prepare({});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(made[0].find("renewed"), std::string::npos) << made[0];
    EXPECT_NE(Field(authority.ServerCertificatePath(), "-serial"), serial);
    EXPECT_EQ(authority.ServerKeyPin(), pin);

    // Sixty days is not near the end: kept.
    authority.Lifetimes.ServerDays = 60;
    authority.Prepare({});
    EXPECT_TRUE(authority.Prepare({}).empty());
}

TEST_F(LocalAuthorityTest, ASiteAddedOrAMachineRenamedMakesTheCertificateAnew) {
    TLocalAuthority authority(Folder, "devbox");
    authority.Prepare({});
    auto made = authority.Prepare({"blog"});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(made[0].find("blog.localhost"), std::string::npos);
    EXPECT_NE(made[0].find("the names changed"), std::string::npos);
    EXPECT_TRUE(authority.Prepare({"blog"}).empty());

    // A new machine name also widens the authority's constraints.
    made = TLocalAuthority(Folder, "newbox").Prepare({"blog"});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0].find("the machine's name changed"), std::string::npos) << made[0];
    std::string out;
    EXPECT_NE(Field(authority.AuthorityCertificatePath(), "-text").find("DNS:newbox"),
              std::string::npos);
    EXPECT_EQ(RunCommand("openssl verify -CAfile '" + authority.AuthorityCertificatePath() + "' '" +
                             authority.ServerCertificatePath() + "'",
                         out),
              0)
        << out;
}

TEST(LocalAuthorityNames, HostsOfThisMachine) {
    struct Case {
        const char* host;
        bool ours;
    };
    const Case cases[] = {
        {"localhost", true},       {"LOCALHOST", true},     {"blog.localhost", true},
        {"blog.localhost.", true}, {"devbox", true},        {"DevBox", true},
        {"127.0.0.1", true},       {"127.9.8.7", true},     {"::1", true},
        {"[::1]", true},           {"128.0.0.1", false},    {"127.0.0.256", false},
        {"10.0.0.1", false},       {"example.com", false},  {"localhost.example.com", false},
        {".localhost", false},     {"notlocalhost", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsThisMachineHost(c.host, "devbox"), c.ours);
    }
    EXPECT_FALSE(IsThisMachineHost("", ""));
}

TEST(LocalAuthorityNames, TheMachinesNameIsCarriedOnlyWhenItIsADnsName) {
    EXPECT_EQ(CertificateMachineName("DevBox"), "devbox");
    EXPECT_EQ(CertificateMachineName("box.example.org."), "box.example.org");
    EXPECT_EQ(CertificateMachineName("localhost"), "");
    EXPECT_EQ(CertificateMachineName("my_box"), "");
    EXPECT_EQ(CertificateMachineName("-box"), "");
    EXPECT_EQ(CertificateMachineName(""), "");
    const auto names = ServerCertificateNames("my_box", {"Blog"});
    EXPECT_EQ(names.DnsNames, (std::vector<std::string>{"localhost", "blog.localhost"}));
    EXPECT_EQ(names.Addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

}  // namespace

namespace {

TEST(LocalAuthorityFolder, InstalledInTheDataFolderElseBelowTheWorkingFolder) {
    TProgramFolders installed;
    installed.Installed = true;
    installed.DataFolder = "/home/u/.local/share/veskara";
    EXPECT_EQ(TlsFolderFor(installed), "/home/u/.local/share/veskara/tls");
    TProgramFolders built;
    built.WorkingFolder = "/work/b";
    EXPECT_EQ(TlsFolderFor(built), "/work/b/tls");
}

TEST(LocalAuthorityFolder, NeverInOrBelowAServedFolder) {
    struct Case {
        const char* folder;
        const char* served;
        bool refused;
    };
    const Case cases[] = {
        {"/w/build/tls", "/w/build/www", false},      {"/w/build/www/tls", "/w/build/www", true},
        {"/w/build/www/tls", "/w/build/www/", true},  {"/w/build/www", "/w/build/www", true},
        {"/w/build/wwwx/tls", "/w/build/www", false}, {"/w/sites/blog/tls", "/w/sites", true},
        {"/w/a/../www/tls", "/w/www", true},          {"/tls", "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(!TlsFolderProblem(c.folder, {"", c.served}).empty(), c.refused);
    }
}

TEST(LocalAuthorityFolder, TheKeyMadeAloneIsTheOneTheCertificateLaterCarries) {
    TempFolder temp;
    TLocalAuthority authority(temp.Path() + "/tls", "devbox");
    EXPECT_EQ(authority.ServerKeyPin(), "");
    authority.PrepareServerKey();
    const std::string pin = authority.ServerKeyPin();
    ASSERT_FALSE(pin.empty());
    EXPECT_EQ(ModeOf(authority.ServerKeyPath()), 0600);
    authority.Prepare({});
    EXPECT_EQ(authority.ServerKeyPin(), pin);
    // The pin is the base64 SHA-256 of the key's public half, as openssl works it out.
    std::string out;
    RunCommand("openssl pkey -in '" + authority.ServerKeyPath() +
                   "' -pubout -outform DER | openssl dgst -sha256 -binary | base64",
               out);
    EXPECT_EQ(out, pin + "\n");
}

}  // namespace
