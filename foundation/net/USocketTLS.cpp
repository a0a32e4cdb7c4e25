/*
 * Builds TLS contexts from the process-wide TSSLSettings and finds the certificate files. The
 * paths of those files are looked up once under gCertLock and kept in file-level globals until
 * ResetResolvedCertFiles clears them. CreateSSLContext first applies the cipher, group and version
 * settings. It then resolves the paths and loads the CA file, the certificate chain and the
 * private key. The first failure is recorded in FLoadError instead of being thrown.
 */
#include "USockets.h"

#include "UDllLoader.h"
#include "UTLSSocketIO.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <mutex>

#include <unistd.h>

namespace fc {

namespace {

// Guards the three paths and the resolved flag; each accessor returns a copy taken under it.
std::mutex gCertLock;
bool gCertResolved = false;
String gCertFile, gKeyFile, gCAFile;

bool FileExists(const String& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Maps a setting to an OpenSSL version bound. For example, sslVerTLS1 gives TLS1_2_VERSION, so no
// setting allows anything below TLS 1.2. The 0 of the default means no bound to OpenSSL: the
// lowest supported version as a minimum, the highest as a maximum.
int ProtocolVersion(TSSLVersionMethod v)
{
    switch (v) {
    case sslVerSSL3:
    case sslVerTLS1:
    case sslVerTLS1_1:
    case sslVerTLS1_2:
        return TLS1_2_VERSION;
    case sslVerTLS1_3:
        return TLS1_3_VERSION;
    default:
        return 0; // the newest the library has
    }
}

} // namespace

// ---- TLS ---------------------------------------------------------------------------------------------------

String TSSLSettings::GetKeysRoot()
{
    // For example, "/etc/keys" becomes "/etc/keys/", so file names can be appended directly; an
    // empty root gets no slash.
    String root = KeysRoot.empty() ? GetApplicationDir() : KeysRoot;
    if (!root.empty() && root.back() != '/')
        root += '/';
    return root;
}

void TSSLSettings::ResolveCertFiles()
{
    std::lock_guard g(gCertLock);
    // Only the first call looks at the disk. A file that appears later is not seen until
    // ResetResolvedCertFiles.
    if (gCertResolved)
        return;
    const String root = GetKeysRoot();
    // An absent file gives an empty path, which CreateSSLContext reports as "not found".
    auto resolve = [&](const char* name) { return FileExists(root + name) ? root + name : String(); };
    gCertFile = resolve("SSLCert");
    gKeyFile = resolve("SSLKey");
    gCAFile = resolve("SSLRootCert");
    gCertResolved = true;
}

bool TSSLSettings::CertFilesResolved()
{
    std::lock_guard g(gCertLock);
    return gCertResolved;
}

String TSSLSettings::CertFile()
{
    std::lock_guard g(gCertLock);
    return gCertFile;
}

String TSSLSettings::PrivKeyFile()
{
    std::lock_guard g(gCertLock);
    return gKeyFile;
}

String TSSLSettings::CAFile()
{
    std::lock_guard g(gCertLock);
    return gCAFile;
}

void TSSLSettings::ResetResolvedCertFiles()
{
    std::lock_guard g(gCertLock);
    gCertResolved = false;
    gCertFile.clear();
    gKeyFile.clear();
    gCAFile.clear();
}

TSSLContext::TSSLContext() = default;
TSSLContext::~TSSLContext() = default;

asio::ssl::context& TSSLContext::Native()
{
    return *FNative;
}

TSSLContextPtr TSSLContextFactory::CreateSSLContext()
{
    auto result = std::make_shared<TSSLContext>();
    result->FNative = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    SSL_CTX* ctx = result->FNative->native_handle();
    if (!TSSLSettings::CipherList.empty())
        SSL_CTX_set_cipher_list(ctx, TSSLSettings::CipherList.c_str());
    if (!TSSLSettings::CryptoGroups.empty())
        SSL_CTX_set1_groups_list(ctx, TSSLSettings::CryptoGroups.c_str());
    SSL_CTX_set_min_proto_version(ctx, ProtocolVersion(TSSLSettings::MinVersion));
    SSL_CTX_set_max_proto_version(ctx, ProtocolVersion(TSSLSettings::MaxVersion));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    PrepareTLSContext(ctx);

    TSSLSettings::ResolveCertFiles();
    const String root = TSSLSettings::GetKeysRoot();
    const String cert = TSSLSettings::CertFile(), key = TSSLSettings::PrivKeyFile(), ca = TSSLSettings::CAFile();
    if (!ca.empty())
        SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    // The chain is loaded before the key, and SSL_CTX_check_private_key needs both. The else-if
    // chain keeps only the first failure; a file that is not found is named by root plus its fixed
    // name, since its resolved path is empty.
    if (cert.empty()) {
        result->FLoadError = "certificate file " + root + "SSLCert not found";
    } else if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        result->FLoadError = "certificate file " + cert + " could not be loaded";
    } else if (key.empty()) {
        result->FLoadError = "private key file " + root + "SSLKey not found";
    } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        result->FLoadError = "private key file " + key + " could not be loaded";
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        result->FLoadError = "private key file " + key + " does not match certificate file " + cert;
    } else {
        result->FCertificateLoaded = true;
    }
    return result;
}

} // namespace fc
