#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "server/program_folder.h"

// The server's own certificate authority for HTTPS on this machine. It is made
// at first use in a folder only this user can enter and never leaves it; the
// browser of this program trusts it alone, and anyone who wants curl or
// another browser to trust it imports its certificate on purpose.
//
// Its certificate carries name constraints (localhost, every name below it,
// the machine's name, 127.0.0.0/8 and ::1), so even trusted system-wide it can
// vouch for nothing else. It signs one server certificate, for the same names
// written out (curl and OpenSSL accept no wildcard directly below localhost),
// made anew when the names change and renewed before it runs out. The server's
// key stays the same through every renewal, so its pin does too.

// The folder, its files or a certificate cannot be made; the message says which and why.
VESKARA_EXCEPTION(ELocalAuthorityError, Exception)

inline constexpr const char* kTlsFolderName = "tls";
inline constexpr const char* kAuthorityCertificateName = "authority.crt";
inline constexpr const char* kAuthorityKeyName = "authority.key";
inline constexpr const char* kServerCertificateName = "server.crt";
inline constexpr const char* kServerKeyName = "server.key";

struct TAuthorityLifetimes {
    int64_t AuthorityDays = 3650;
    // The longest a browser accepts of any certificate, trusted locally or not.
    int64_t ServerDays = 397;
    // A certificate with fewer days left is made anew at the next start.
    int64_t RenewBeforeDays = 30;
};

// The names a server certificate vouches for: localhost, NAME.localhost of
// each site, the machine's name when it is a usable DNS name other than
// localhost (lower case), then 127.0.0.1 and ::1.
struct TCertificateNames {
    std::vector<std::string> DnsNames;
    std::vector<std::string> Addresses;
};
TCertificateNames ServerCertificateNames(const std::string& machineName,
                                         const std::vector<std::string>& siteNames);

// The machine's name as the certificates carry it: lower case, empty when it
// is no DNS name (letters, digits, "-" and dots) or is localhost.
std::string CertificateMachineName(const std::string& hostName);

// Where the authority lives: "tls" in the data folder when installed
// ($XDG_DATA_HOME/veskara/tls), else below the working folder.
std::string TlsFolderFor(const TProgramFolders& folders);
// Why folder may not hold the keys: it lies in or below a folder that is
// served (the web root, the sites' folder); empty when it may.
std::string TlsFolderProblem(const std::string& folder, const std::vector<std::string>& served);

class TLocalAuthority {
  public:
    TLocalAuthority(std::string folder, std::string machineName);

    TAuthorityLifetimes Lifetimes;

    // Makes the folder (0700), the authority and the server certificate when
    // missing, renews what runs out within RenewBeforeDays and makes the
    // server certificate anew when its names differ from these. Answers one
    // log line per thing made; raises ELocalAuthorityError.
    std::vector<std::string> Prepare(const std::vector<std::string>& siteNames);
    // Makes the folder and the server's key alone when missing (the browser
    // pins the key before any certificate is needed); raises as Prepare.
    void PrepareServerKey();

    const std::string& Folder() const { return FFolder; }
    std::string AuthorityCertificatePath() const;
    std::string AuthorityKeyPath() const;
    std::string ServerCertificatePath() const;
    std::string ServerKeyPath() const;

    // The base64 SHA-256 of the server key's public half (its
    // SubjectPublicKeyInfo), as certificate pins name a key; empty before
    // Prepare made the key.
    std::string ServerKeyPin() const;

  private:
    void PrepareFolder();
    bool PrepareAuthority(std::vector<std::string>& made);
    void PrepareServerCertificate(const TCertificateNames& names, bool authorityIsNew,
                                  std::vector<std::string>& made);

    std::string FFolder;
    std::string FMachineName;
};

// Whether host names this machine: localhost or a name below it, the
// machine's own name, an address of 127.0.0.0/8, or ::1 (with or without brackets).
bool IsThisMachineHost(const std::string& host, const std::string& machineName);

// Whether a server's certificate (its DER bytes) verifies against a store
// that holds the authority's certificate (a PEM file) and nothing else, with
// its dates and host checked. Only the certificate itself counts: a chain
// that carries the authority's certificate along proves nothing. When it does
// not verify, why says what failed.
bool CertificateVerifiesAgainstAuthority(const std::string& authorityCertificatePath,
                                         const std::string& certificateDer, const std::string& host,
                                         std::string& why);
