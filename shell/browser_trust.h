#pragma once

#include <QString>
#include <string>

class QComboBox;
class QWebEnginePage;

// The browser trusts the server's own authority, and nothing else beyond what
// it trusts already. Two layers, so that a page served over HTTPS by this
// server counts as secure wherever the engine allows:
//
// - Before the application object is made, the engine is told to accept the
//   server's key by its pin. A certificate with that key then shows no error
//   at all, so service workers and the other secure-context features work.
// - A certificate error that still arrives (HTTPS switched on after the
//   browser started, say) is accepted only for a host of this machine whose
//   certificate verifies against a store holding the authority alone, its
//   dates and host name checked. Every other error is left to the engine,
//   which shows it.

// The switch that names the server key's pin, for the engine's command line;
// empty when there is no key yet and makeKey is false. With makeKey the key is
// made first (HTTPS is on in the settings). A failure gives empty.
std::string BrowserTrustSwitch(const std::string& tlsFolder, bool makeKey);
// Adds BrowserTrustSwitch to QTWEBENGINE_CHROMIUM_FLAGS; before the
// application object exists.
void PrepareBrowserTrust(const std::string& tlsFolder, bool httpsOn);

// The folder of the authority that every page's hook consults; set once at
// start, before the first page is made. Unset, no error is accepted.
void SetBrowserTlsFolder(const std::string& tlsFolder);
// Decides each certificate error of page as described above.
void TrustLocalAuthority(QWebEnginePage& page);

// Whether the certificate error for host with this leaf (its DER bytes) is one
// to accept: the certificate-error hook's decision, apart for tests.
bool AcceptLocalCertificate(const std::string& tlsFolder, const QString& host,
                            const std::string& leafDer);

// With HTTPS on (httpsPort not 0), the address box's list offers
// https://localhost:N (no port for 443), once.
void OfferHttpsAddress(QComboBox& addressBox, int httpsPort);
