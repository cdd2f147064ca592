/*
 * Builds a P-256 certificate authority and a server certificate signed by it, and stores them as
 * three PEM files under dataDir/tls. ensureCertificates fills in the paths first and returns at
 * once when all three files exist; otherwise it makes both keys, the CA, the server certificate
 * and then the files. makeCert builds both certificates, the CA being the case without an issuer.
 * The OpenSSL handles sit in unique_ptrs with the matching free function, so an early return
 * releases them.
 */
#include "localcloud/server/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace cloud {

namespace fs = std::filesystem;

namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// The context carries issuer and subject because "hash" and "keyid" values are computed from their
// keys. X509_add_ext stores a copy, so ext is freed here either way.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A null issuer means self-signed, and issuerKey must then be the subject's own key. Returns null
// when an extension or the signature fails.
CertPtr makeCert(EVP_PKEY* subjectKey, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool isCa) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive within 16 bytes: a first byte of 0xff becomes
    // 0x7f, so DER needs no extra leading zero.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back tolerates a reader whose clock runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kex local cloud"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // For a self-signed certificate the issuer name is its own subject, so the subject entries
    // must be complete before this copy.
    X509* iss = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
    bool ok = true;
    if (isCa) {
        // pathlen:0 lets this CA sign end certificates but no further CA.
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        ok = ok && addExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        ok = ok && addExt(cert.get(), iss, NID_subject_key_identifier, "hash");
    } else {
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && addExt(cert.get(), iss, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they dialled with these entries; an address needs the IP form,
        // as a DNS entry does not match it.
        ok = ok && addExt(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        ok = ok && addExt(cert.get(), iss, NID_subject_key_identifier, "hash");
        // Needs the issuer's subject key identifier, which the CA branch above adds.
        ok = ok && addExt(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field set above.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    return cert;
}

// Writes cert when it is given, otherwise key. Going through a temporary file and a rename means
// path never shows a half-written PEM.
bool writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    fs::path tmp = path;
    tmp += ".tmp";
    // With this mask fopen creates the file as 0600, so a key is not exposed even briefly. The
    // mask belongs to the whole process, hence it is restored right after.
    mode_t old = umask(077);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    umask(old);
    if (!f) return false;
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose flushes the buffered bytes, so its failure counts as a failed write.
    ok = (std::fclose(f) == 0) && ok;
    if (ok && cert) chmod(tmp.c_str(), 0644);
    std::error_code ec;
    if (ok) fs::rename(tmp, path, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool ensureCertificates(const fs::path& dataDir, CertFiles& out, std::string* error) {
    fs::path dir = dataDir / "tls";
    out.caFile = dir / "ca.pem";
    out.certFile = dir / "server.pem";
    out.keyFile = dir / "server.key";
    std::error_code ec;
    // One missing file means a whole new set: the old CA key was not kept, so nothing could sign a
    // replacement.
    if (fs::exists(out.caFile, ec) && fs::exists(out.certFile, ec) && fs::exists(out.keyFile, ec)) return true;
    fs::create_directories(dir, ec);
    if (ec) return fail(error, "cannot create " + dir.string() + ": " + ec.message());

    KeyPtr caKey = newKey();
    KeyPtr serverKey = newKey();
    if (!caKey || !serverKey) return fail(error, "key generation failed");
    CertPtr ca = makeCert(caKey.get(), "kex local cloud CA", nullptr, caKey.get(), true);
    if (!ca) return fail(error, "CA certificate could not be made");
    CertPtr server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
    if (!server) return fail(error, "server certificate could not be made");
    // The key first and the CA last: a start that finds ca.pem finds the rest.
    if (!writePem(out.keyFile, nullptr, serverKey.get()) || !writePem(out.certFile, server.get(), nullptr) ||
        !writePem(out.caFile, ca.get(), nullptr))
        return fail(error, "cannot write the certificates under " + dir.string());
    return true;
}

}  // namespace cloud
