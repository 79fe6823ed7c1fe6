#include "server/local_authority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "engine/platform/file_system.h"
#include "engine/platform/user_folders.h"

namespace {

template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TCert = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION, X509_EXTENSION_free>>;
using TStore = std::unique_ptr<X509_STORE, TFree<X509_STORE, X509_STORE_free>>;
using TStoreContext = std::unique_ptr<X509_STORE_CTX, TFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

constexpr int64_t kSecondsPerDay = 86400;

[[noreturn]] void Fail(const std::string& what) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    std::string text = what;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) text += std::string(": ") + reason;
    }
    throw ELocalAuthorityError(text);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

TBio MemoryBio() {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!bio) Fail("Out of memory");
    return bio;
}

TCert ReadCertificate(const std::string& path) {
    std::string text;
    if (!TryReadWholeFile(path, text)) return nullptr;
    TBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    TCert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return cert;
}

TKey ReadKey(const std::string& path) {
    std::string text;
    if (!TryReadWholeFile(path, text)) return nullptr;
    TBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return key;
}

// The same kind of key a TLS peer would pick for speed: ECDSA on P-256.
TKey NewKey() {
    TKey key(EVP_EC_gen("P-256"));
    if (!key) Fail("Could not make a key");
    return key;
}

// Keys are written readable by the owner alone; ReplaceFile makes every file so.
void WriteKey(const std::string& path, EVP_PKEY* key) {
    TBio bio = MemoryBio();
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("Could not write the key " + path);
    ReplaceFile(path, BioText(bio.get()));
}

void WriteCertificate(const std::string& path, X509* cert) {
    TBio bio = MemoryBio();
    if (PEM_write_bio_X509(bio.get(), cert) != 1) Fail("Could not write the certificate " + path);
    ReplaceFile(path, BioText(bio.get()));
}

// An extension made from OpenSSL's configuration syntax; issuer and subject
// are needed for the key identifiers only.
TExtension NewExtension(int nid, const std::string& value, X509* issuer, X509* subject) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    TExtension ext(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    if (!ext) Fail("Could not make the certificate extension " + value);
    return ext;
}

std::string ExtensionText(X509_EXTENSION* ext) {
    TBio bio = MemoryBio();
    X509V3_EXT_print(bio.get(), ext, 0, 0);
    return (X509_EXTENSION_get_critical(ext) ? "critical " : "") + BioText(bio.get());
}

// The printed form of a certificate's extension, empty when it has none: two
// extensions that print the same name the same things.
std::string CertificateExtensionText(X509* cert, int nid) {
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    if (index < 0) return "";
    return ExtensionText(X509_get_ext(cert, index));
}

std::string WantedExtensionText(int nid, const std::string& value) {
    TExtension ext = NewExtension(nid, value, nullptr, nullptr);
    return ExtensionText(ext.get());
}

bool EndsWithin(X509* cert, int64_t days) {
    time_t limit = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count() +
                                       days * kSecondsPerDay);
    return X509_cmp_time(X509_get0_notAfter(cert), &limit) < 0;
}

std::string EndDate(X509* cert) {
    TBio bio = MemoryBio();
    ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert));
    return BioText(bio.get());
}

struct TCertificatePlan {
    std::string CommonName;
    EVP_PKEY* PublicKey = nullptr;
    X509* Issuer = nullptr;  // null: the certificate signs itself
    EVP_PKEY* SigningKey = nullptr;
    int64_t Days = 0;
    // (nid, value in OpenSSL's configuration syntax), in this order.
    std::vector<std::pair<int, std::string>> Extensions;
};

TCert MakeCertificate(const TCertificatePlan& plan) {
    TCert cert(X509_new());
    if (!cert) Fail("Out of memory");
    X509_set_version(cert.get(), 2);
    // A random 127-bit serial: positive, and never the same twice.
    std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
        Fail("Could not make a serial number");
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Veskara"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(plan.CommonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(),
                         plan.Issuer != nullptr ? X509_get_subject_name(plan.Issuer) : subject);
    // A few minutes back, so a clock a little behind this one still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -300);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(plan.Days), 0, nullptr);
    X509_set_pubkey(cert.get(), plan.PublicKey);
    X509* issuer = plan.Issuer != nullptr ? plan.Issuer : cert.get();
    for (const auto& [nid, value] : plan.Extensions) {
        TExtension ext = NewExtension(nid, value, issuer, cert.get());
        if (X509_add_ext(cert.get(), ext.get(), -1) != 1)
            Fail("Could not add the certificate extension " + value);
    }
    if (X509_sign(cert.get(), plan.SigningKey, EVP_sha256()) == 0)
        Fail("Could not sign the certificate");
    return cert;
}

std::string SubjectAlternativeNames(const TCertificateNames& names) {
    std::vector<std::string> items;
    for (const auto& name : names.DnsNames) items.push_back("DNS:" + name);
    for (const auto& address : names.Addresses) items.push_back("IP:" + address);
    return Joined(items, ",");
}

std::string NameConstraints(const std::string& machineName) {
    std::string value = "critical,permitted;DNS:localhost,permitted;DNS:.localhost";
    if (!machineName.empty()) value += ",permitted;DNS:" + machineName;
    value +=
        ",permitted;IP:127.0.0.0/255.0.0.0"
        ",permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    return value;
}

bool IsLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
}

bool IsLoopbackIPv4(const std::string& host) {
    int parts = 0;
    std::size_t start = 0;
    int first = -1;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string part = host.substr(start, dot == std::string::npos ? dot : dot - start);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4 && first == 127;
}

}  // namespace

std::string CertificateMachineName(const std::string& hostName) {
    std::string name = Lower(hostName);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253 || name == "localhost") return "";
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        if (!IsLabel(name.substr(start, dot == std::string::npos ? dot : dot - start))) return "";
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return name;
}

TCertificateNames ServerCertificateNames(const std::string& machineName,
                                         const std::vector<std::string>& siteNames) {
    TCertificateNames names;
    names.DnsNames.push_back("localhost");
    for (const auto& site : siteNames) names.DnsNames.push_back(Lower(site) + ".localhost");
    const std::string machine = CertificateMachineName(machineName);
    if (!machine.empty()) names.DnsNames.push_back(machine);
    names.Addresses = {"127.0.0.1", "::1"};
    return names;
}

bool IsThisMachineHost(const std::string& host, const std::string& machineName) {
    std::string name = Lower(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
    if (name == "::1" || name == "0:0:0:0:0:0:0:1") return true;
    if (IsLoopbackIPv4(name)) return true;
    const std::string machine = CertificateMachineName(machineName);
    return !machine.empty() && name == machine;
}

std::string TlsFolderFor(const TProgramFolders& folders) {
    if (folders.Installed) return folders.DataFolder + "/" + kTlsFolderName;
    std::string base = folders.WorkingFolder;
    if (base.empty()) TryGetCurrentDir(base);
    return ExpandFileName(base + "/" + kTlsFolderName);
}

std::string TlsFolderProblem(const std::string& folder, const std::vector<std::string>& served) {
    const std::string path = ExpandFileName(folder);
    for (const auto& root : served) {
        if (root.empty()) continue;
        std::string base = ExpandFileName(root);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (path == base || path.starts_with(base == "/" ? base : base + "/"))
            return "The TLS folder " + path + " lies in the served folder " + base +
                   ", where anyone could fetch its keys";
    }
    return "";
}

TLocalAuthority::TLocalAuthority(std::string folder, std::string machineName)
    : FFolder(std::move(folder)), FMachineName(CertificateMachineName(machineName)) {}

std::string TLocalAuthority::AuthorityCertificatePath() const {
    return FFolder + "/" + kAuthorityCertificateName;
}
std::string TLocalAuthority::AuthorityKeyPath() const {
    return FFolder + "/" + kAuthorityKeyName;
}
std::string TLocalAuthority::ServerCertificatePath() const {
    return FFolder + "/" + kServerCertificateName;
}
std::string TLocalAuthority::ServerKeyPath() const {
    return FFolder + "/" + kServerKeyName;
}

void TLocalAuthority::PrepareFolder() {
    if (const int err = MakeFolders(FFolder, 0700); err != 0)
        throw ELocalAuthorityError("Cannot make the TLS folder " + FFolder + ": " +
                                   InOutErrorText(err));
    // A folder made by hand, or before this rule, is closed to others now.
    const int bits = PermissionBits(FFolder);
    if (bits >= 0 && (bits & 077) != 0) {
        if (const int err = SetPermissionBits(FFolder, 0700); err != 0)
            throw ELocalAuthorityError("Cannot close the TLS folder " + FFolder +
                                       " to other users: " + InOutErrorText(err));
    }
    for (const std::string& key : {AuthorityKeyPath(), ServerKeyPath()}) {
        const int keyBits = PermissionBits(key);
        if (keyBits >= 0 && (keyBits & 077) != 0) SetPermissionBits(key, 0600);
    }
}

bool TLocalAuthority::PrepareAuthority(std::vector<std::string>& made) {
    TKey key = ReadKey(AuthorityKeyPath());
    TCert cert = ReadCertificate(AuthorityCertificatePath());
    const std::string constraints = NameConstraints(FMachineName);
    std::string why;
    bool newKey = false;
    if (!key) {
        key = NewKey();
        WriteKey(AuthorityKeyPath(), key.get());
        newKey = true;
        why = "first use";
    } else if (!cert) {
        why = "its certificate was missing";
    } else if (X509_check_private_key(cert.get(), key.get()) != 1) {
        why = "its certificate did not match its key";
    } else if (EndsWithin(cert.get(), Lifetimes.RenewBeforeDays)) {
        why = "it ended " + EndDate(cert.get());
    } else if (CertificateExtensionText(cert.get(), NID_name_constraints) !=
               WantedExtensionText(NID_name_constraints, constraints)) {
        why = "the machine's name changed";
    }
    ERR_clear_error();
    if (why.empty()) return false;
    TCertificatePlan plan;
    plan.CommonName =
        "Veskara local authority" + (FMachineName.empty() ? "" : " on " + FMachineName);
    plan.PublicKey = key.get();
    plan.SigningKey = key.get();
    plan.Days = Lifetimes.AuthorityDays;
    plan.Extensions = {
        {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
        {NID_name_constraints, constraints},
    };
    cert = MakeCertificate(plan);
    WriteCertificate(AuthorityCertificatePath(), cert.get());
    made.push_back("Made the local certificate authority " + AuthorityCertificatePath() + " (" +
                   why + ")");
    return newKey;
}

void TLocalAuthority::PrepareServerCertificate(const TCertificateNames& names, bool authorityIsNew,
                                               std::vector<std::string>& made) {
    TKey authorityKey = ReadKey(AuthorityKeyPath());
    TCert authority = ReadCertificate(AuthorityCertificatePath());
    if (!authorityKey || !authority)
        throw ELocalAuthorityError("Cannot read the local certificate authority in " + FFolder);
    TKey key = ReadKey(ServerKeyPath());
    if (!key) {
        key = NewKey();
        WriteKey(ServerKeyPath(), key.get());
    }
    TCert cert = ReadCertificate(ServerCertificatePath());
    const std::string alternatives = SubjectAlternativeNames(names);
    std::string why;
    if (!cert) {
        why = "first use";
    } else if (authorityIsNew || X509_verify(cert.get(), authorityKey.get()) != 1) {
        why = "the authority changed";
    } else if (X509_check_private_key(cert.get(), key.get()) != 1) {
        why = "it did not match its key";
    } else if (CertificateExtensionText(cert.get(), NID_subject_alt_name) !=
               WantedExtensionText(NID_subject_alt_name, alternatives)) {
        why = "the names changed";
    } else if (EndsWithin(cert.get(), Lifetimes.RenewBeforeDays)) {
        why = "renewed, it ended " + EndDate(cert.get());
    }
    ERR_clear_error();
    if (why.empty()) return;
    TCertificatePlan plan;
    plan.CommonName = "localhost";
    plan.PublicKey = key.get();
    plan.Issuer = authority.get();
    plan.SigningKey = authorityKey.get();
    plan.Days = Lifetimes.ServerDays;
    plan.Extensions = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
        {NID_subject_alt_name, alternatives},
    };
    cert = MakeCertificate(plan);
    WriteCertificate(ServerCertificatePath(), cert.get());
    std::vector<std::string> all = names.DnsNames;
    all.insert(all.end(), names.Addresses.begin(), names.Addresses.end());
    made.push_back("Made the server certificate for " + Joined(all, ", ") + " (" + why + ")");
}

std::vector<std::string> TLocalAuthority::Prepare(const std::vector<std::string>& siteNames) {
    std::vector<std::string> made;
    PrepareFolder();
    const bool authorityIsNew = PrepareAuthority(made);
    PrepareServerCertificate(ServerCertificateNames(FMachineName, siteNames), authorityIsNew, made);
    return made;
}

void TLocalAuthority::PrepareServerKey() {
    PrepareFolder();
    if (!ReadKey(ServerKeyPath())) WriteKey(ServerKeyPath(), NewKey().get());
}

std::string TLocalAuthority::ServerKeyPin() const {
    TKey key = ReadKey(ServerKeyPath());
    if (!key) return "";
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key.get(), &der);
    if (size <= 0) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(der, static_cast<std::size_t>(size), digest, &digestSize, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(text, digest, static_cast<int>(digestSize));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

bool CertificateVerifiesAgainstAuthority(const std::string& authorityCertificatePath,
                                         const std::string& certificateDer, const std::string& host,
                                         std::string& why) {
    TCert authority = ReadCertificate(authorityCertificatePath);
    if (!authority) {
        why = "no authority certificate at " + authorityCertificatePath;
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
    TCert cert(d2i_X509(nullptr, &bytes, static_cast<long>(certificateDer.size())));
    if (!cert) {
        ERR_clear_error();
        why = "not a certificate";
        return false;
    }
    TStore store(X509_STORE_new());
    TStoreContext context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), authority.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), cert.get(), nullptr) != 1) {
        ERR_clear_error();
        why = "out of memory";
        return false;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    const bool verified = X509_verify_cert(context.get()) == 1;
    if (!verified) why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    ERR_clear_error();
    return verified;
}
