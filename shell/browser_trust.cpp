#include "shell/browser_trust.h"

#include <QByteArray>
#include <QComboBox>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <cstdlib>

#include "engine/platform/host_addresses.h"
#include "engine/platform/user_folders.h"
#include "server/local_authority.h"

namespace {

std::string& TlsFolder() {
    static std::string folder;
    return folder;
}

std::string MachineName() {
    std::string name;
    return LocalHostName(name) ? name : std::string();
}

}  // namespace

std::string BrowserTrustSwitch(const std::string& tlsFolder, bool makeKey) {
    TLocalAuthority authority(tlsFolder, MachineName());
    try {
        if (makeKey) authority.PrepareServerKey();
    } catch (const std::exception&) {
        // The server reports it when it starts; the browser then relies on its hook alone.
        return "";
    }
    const std::string pin = authority.ServerKeyPin();
    return pin.empty() ? "" : "--ignore-certificate-errors-spki-list=" + pin;
}

void PrepareBrowserTrust(const std::string& tlsFolder, bool httpsOn) {
    const std::string flag = BrowserTrustSwitch(tlsFolder, httpsOn);
    if (flag.empty()) return;
    std::string flags = EnvironmentValue("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += (flags.empty() ? "" : " ") + flag;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

bool AcceptLocalCertificate(const std::string& tlsFolder, const QString& host,
                            const std::string& leafDer) {
    const std::string name = host.toStdString();
    if (!IsThisMachineHost(name, MachineName())) return false;
    TLocalAuthority authority(tlsFolder, "");
    std::string why;
    return CertificateVerifiesAgainstAuthority(authority.AuthorityCertificatePath(), leafDer, name,
                                               why);
}

void SetBrowserTlsFolder(const std::string& tlsFolder) {
    TlsFolder() = tlsFolder;
}

void TrustLocalAuthority(QWebEnginePage& page) {
    QObject::connect(&page, &QWebEnginePage::certificateError, &page,
                     [](const QWebEngineCertificateError& error) {
                         const std::string tlsFolder = TlsFolder();
                         if (tlsFolder.empty()) return;
                         const auto chain = error.certificateChain();
                         if (chain.isEmpty()) return;
                         const QByteArray der = chain.first().toDer();
                         if (!AcceptLocalCertificate(tlsFolder, error.url().host(),
                                                     std::string(der.constData(), der.size())))
                             return;
                         QWebEngineCertificateError decided = error;
                         decided.acceptCertificate();
                     });
}

void OfferHttpsAddress(QComboBox& addressBox, int httpsPort) {
    if (httpsPort <= 0) return;
    const QString address = httpsPort == 443
                                ? QStringLiteral("https://localhost")
                                : QStringLiteral("https://localhost:%1").arg(httpsPort);
    if (addressBox.findText(address) < 0) addressBox.addItem(address);
}
