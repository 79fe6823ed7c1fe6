// HTTPS in the program's own browser, on a display of its own: the internal
// server with HTTPS on and a named site, its pages loaded over HTTPS with no
// certificate warning (the engine pins the server's key, so even service
// workers register), a certificate that the authority signed for another key
// accepted by the certificate-error hook, and a certificate from another
// authority still warned about. Its own program: the engine's trust is fixed
// before the application object is made.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/platform/host_addresses.h"
#include "engine/platform/socket.h"
#include "server/local_authority.h"
#include "shell/browser_trust.h"
#include "shell/config_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"
#include "tests/shell/support/qt_application.h"

namespace {

// Made before the application object, for the whole run.
TTempFolder* gFolder = nullptr;

std::string TlsFolder() {
    return gFolder->File("tls");
}

// count ports free now, found while all of them are held, so that none is
// given twice.
std::vector<int> FreePorts(std::size_t count) {
    std::vector<int> ports, held;
    for (std::size_t i = 0; i < count; ++i) {
        std::string ip;
        int port = 0;
        held.push_back(platform::ListenTcp("127.0.0.1", 0, ip, port));
        ports.push_back(port);
    }
    for (int fd : held) platform::CloseSocket(fd);
    return ports;
}

int FreePort() {
    return FreePorts(1)[0];
}

QString ArtifactsFolder() {
    const QString folder = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
    QDir().mkpath(folder);
    return folder;
}

const char* kServiceWorkerPage =
    "<html><head><title>%1</title></head><body><p>%1</p><p id=\"sw\">pending</p><script>"
    "navigator.serviceWorker.register('sw.js').then("
    "() => { document.getElementById('sw').textContent = 'registered'; },"
    "e => { document.getElementById('sw').textContent = 'failed: ' + e; });"
    "</script></body></html>";

class HttpsEndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        gFolder->Write(
            "www/index.html",
            QString::fromLatin1(kServiceWorkerPage).arg("Root over HTTPS").toStdString());
        gFolder->Write("www/sw.js", "self.addEventListener('fetch', () => {});\n");
        gFolder->Write(
            "sites/blog/index.html",
            QString::fromLatin1(kServiceWorkerPage).arg("Blog over HTTPS").toStdString());
        gFolder->Write("sites/blog/sw.js", "self.addEventListener('fetch', () => {});\n");
        gFolder->Write("logs/.keep", "");
        // The plain port is named too: left to the system, it could be given
        // the HTTPS port just let go.
        const std::vector<int> ports = FreePorts(2);
        HttpsPort = ports[1];
        gFolder->Write("server.conf", "[CONFIG]\r\nPHP_EXE=\r\nPORT=" + std::to_string(ports[0]) +
                                          "\r\nROOT=" + gFolder->File("www") +
                                          "\r\nHTTPS_PORT=" + std::to_string(HttpsPort) +
                                          "\r\nSITES=" + gFolder->File("sites") + "\r\n");
        MainForm = std::make_unique<TMainForm>();
        ServerWindow = std::make_unique<TfmHTTPServerMain>(gFolder->Path());
        ConfigDialog = std::make_unique<TForm1>(gFolder->Path());
        MainForm->SetServerWindow(ServerWindow.get());
        MainForm->SetConfigDialog(ConfigDialog.get());
        ServerWindow->Controller().TlsFolder = TlsFolder();
        ServerWindow->Controller().Log().SetLogFilePath(gFolder->File("logs/server.log"));
        MainForm->resize(900, 600);
        MainForm->show();
        QObject::connect(MainForm->WebBrowser1->page(), &QWebEnginePage::certificateError,
                         [this](const QWebEngineCertificateError& error) {
                             CertificateErrors << error.url().toString();
                         });
        QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadFinished,
                         [this](bool ok) { Finished << ok; });
        // The start page goes first, or it would cut the first load short.
        WaitFor([&] { return !Finished.isEmpty(); }, 60000);
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "server log:\n%s\n", gFolder->Read("logs/server.log").c_str());
        for (auto* process : Peers) {
            process->kill();
            process->waitForFinished();
            delete process;
        }
        MainForm.reset();
        ServerWindow.reset();
        ConfigDialog.reset();
    }

    void SwitchServerOn() {
        MainForm->ToolButton2->click();
        ServerWindow->cbActive->click();
        ASSERT_TRUE(ServerWindow->Controller().Active())
            << ServerWindow->Controller().FailureText();
    }

    // Loads the address and waits for the load to end; its outcome.
    bool Load(const QString& address) {
        Finished.clear();
        MainForm->WebBrowser1->load(QUrl(address));
        EXPECT_TRUE(WaitFor([&] { return !Finished.isEmpty(); }, 60000)) << address.toStdString();
        return !Finished.isEmpty() && Finished.last();
    }

    QVariant RunScript(const QString& script) {
        bool done = false;
        QVariant result;
        MainForm->WebBrowser1->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }, 60000));
        return result;
    }

    QString ServiceWorkerState() {
        QString state;
        WaitFor(
            [&] {
                state = RunScript("document.getElementById('sw').textContent").toString();
                return state != "pending";
            },
            30000);
        return state;
    }

    // openssl's own test server with a certificate and key, on a free port.
    int StartPeer(const std::string& certificate, const std::string& key) {
        const int port = FreePort();
        auto* process = new QProcess();
        process->start("openssl",
                       {"s_server", "-quiet", "-www", "-accept", QString::number(port), "-cert",
                        QString::fromStdString(certificate), "-key", QString::fromStdString(key)});
        Peers << process;
        EXPECT_TRUE(process->waitForStarted());
        // It listens once it has read its files.
        WaitFor(
            [&] {
                QProcess probe;
                probe.start("bash", {"-c", QString("exec 3<>/dev/tcp/127.0.0.1/%1").arg(port)});
                probe.waitForFinished();
                return probe.exitCode() == 0;
            },
            10000);
        return port;
    }

    void Save(const QString& name) {
        // The page's last change reaches the screen before the picture is taken.
        WaitFor([] { return false; }, 500);
        EXPECT_TRUE(MainForm->grab().save(ArtifactsFolder() + "/" + name));
    }

    int HttpsPort = 0;
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TfmHTTPServerMain> ServerWindow;
    std::unique_ptr<TForm1> ConfigDialog;
    QStringList CertificateErrors;
    QList<bool> Finished;
    QList<QProcess*> Peers;
};

TEST_F(HttpsEndToEndTest, BothNamesLoadWithNoWarningAndRegisterAServiceWorker) {
    SwitchServerOn();
    const QString port = QString::number(HttpsPort);
    struct Case {
        QString address, title, picture;
    };
    const Case cases[] = {
        {"https://localhost:" + port + "/", "Root over HTTPS", "https_localhost.png"},
        {"https://blog.localhost:" + port + "/", "Blog over HTTPS", "https_blog_localhost.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_TRUE(Load(c.address));
        EXPECT_EQ(MainForm->WebBrowser1->title(), c.title);
        EXPECT_EQ(RunScript("window.isSecureContext").toBool(), true);
        EXPECT_EQ(ServiceWorkerState(), "registered");
        Save(c.picture);
    }
    EXPECT_TRUE(CertificateErrors.isEmpty()) << CertificateErrors.join(", ").toStdString();
    // The Sites page names the site and where the authority's certificate is.
    ServerWindow->pcViews->setCurrentWidget(ServerWindow->SitesView);
    EXPECT_EQ(ServerWindow->SitesView->edAuthorityPath->text().toStdString(),
              TlsFolder() + "/authority.crt");
    ASSERT_EQ(ServerWindow->SitesView->tvSites->topLevelItemCount(), 1);
    EXPECT_EQ(ServerWindow->SitesView->tvSites->topLevelItem(0)->text(2),
              "https://blog.localhost:" + port + "/");
    EXPECT_TRUE(ServerWindow->grab().save(ArtifactsFolder() + "/server_window_sites.png"));
}

TEST_F(HttpsEndToEndTest, TheHookAcceptsAnotherKeyOfTheAuthorityAndNothingElse) {
    SwitchServerOn();  // makes the authority
    // The authority's certificate for a key the engine has no pin for.
    const std::string ours = gFolder->File("ours-other-key");
    std::filesystem::create_directories(ours);
    for (const char* file : {"authority.crt", "authority.key"})
        std::filesystem::copy_file(TlsFolder() + "/" + file, ours + "/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    std::string machine;
    LocalHostName(machine);
    TLocalAuthority sameAuthority(ours, machine);
    sameAuthority.Prepare({});
    // A certificate for localhost from another authority altogether.
    TLocalAuthority other(gFolder->File("other-authority"), "");
    other.Prepare({});

    const int accepted =
        StartPeer(sameAuthority.ServerCertificatePath(), sameAuthority.ServerKeyPath());
    EXPECT_TRUE(Load(QString("https://localhost:%1/").arg(accepted)));
    EXPECT_EQ(CertificateErrors.size(), 1);
    EXPECT_TRUE(
        MainForm->WebBrowser1->page()->url().toString().contains(QString::number(accepted)));
    Save("https_hook_accepted.png");

    CertificateErrors.clear();
    const int refused = StartPeer(other.ServerCertificatePath(), other.ServerKeyPath());
    Load(QString("https://localhost:%1/").arg(refused));
    EXPECT_EQ(CertificateErrors.size(), 1);
    // The engine's own error page is shown: nothing of the peer's page.
    const QString text = RunScript("document.body ? document.body.innerText : ''").toString();
    EXPECT_FALSE(text.contains("s_server")) << text.toStdString();
    EXPECT_TRUE(text.contains("ERR_CERT_AUTHORITY_INVALID")) << text.toStdString();
    Save("https_other_authority_warned.png");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TTempFolder folder;
    gFolder = &folder;
    // As the program does at start, before the application object: the key
    // the server will use is made, and the engine is told its pin.
    PrepareBrowserTrust(TlsFolder(), true);
    SetBrowserTlsFolder(TlsFolder());
    const int result = RUN_ALL_TESTS();
    gFolder = nullptr;
    return result;
}
