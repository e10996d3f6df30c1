/*
 * Makes a P-256 key and a self-signed certificate for a CA, then a second pair for the server
 * signed with the first, and writes three PEM files; the CA's key is never written and is gone
 * when the constructor returns. The keys and certificates sit in unique_ptrs, so a failed Check,
 * which throws, frees them on the way out. A separate scope object points TOVRIN_CA_FILE at a CA
 * file and restores it.
 */
#include "tests/support/TestCA.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct TFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(std::FILE* p) const { std::fclose(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree>;
using TCert = std::unique_ptr<X509, TFree>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

TKey NewKey()
{
    TKey key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject, so that a value such as "hash" can be computed from
    // the subject's public key; NewCert therefore sets that key before it adds extensions.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so ext still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Issued by `issuer` (or by itself when null), valid from an hour ago for a day.
TCert NewCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey)
{
    TCert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the fields and extensions set above. Without
    // an issuer key the certificate is signed with its own key.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::unique_ptr<std::FILE, TFree> Create(const std::string& path)
{
    std::unique_ptr<std::FILE, TFree> f(std::fopen(path.c_str(), "w"));
    Check(f != nullptr, "writing a PEM file");
    return f;
}

} // namespace

TTestCA::TTestCA()
{
    FCaFile = FFolder + "/ca.pem";
    FCertFile = FFolder + "/server-cert.pem";
    FKeyFile = FFolder + "/server-key.pem";

    TKey caKey = NewKey();
    TCert ca = NewCert(caKey.get(), "Tovrin Test CA", 1, nullptr, nullptr);
    TKey serverKey = NewKey();
    TCert server = NewCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get());

    // The FILE from Create lives until the end of the full expression, so each file is flushed and
    // closed before the next statement runs.
    Check(PEM_write_X509(Create(FCaFile).get(), ca.get()) == 1, "writing the CA");
    Check(PEM_write_X509(Create(FCertFile).get(), server.get()) == 1, "writing the server certificate");
    Check(PEM_write_PrivateKey(Create(FKeyFile).get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the server key");
}

TScopedCaTrust::TScopedCaTrust(const std::string& caFile)
{
    // An unset variable is not the same as an empty one: FHadValue decides between restoring and
    // unsetting.
    if (const char* old = std::getenv("TOVRIN_CA_FILE")) {
        FHadValue = true;
        FOldValue = old;
    }
    setenv("TOVRIN_CA_FILE", caFile.c_str(), 1);
}

TScopedCaTrust::~TScopedCaTrust()
{
    if (FHadValue)
        setenv("TOVRIN_CA_FILE", FOldValue.c_str(), 1);
    else
        unsetenv("TOVRIN_CA_FILE");
}
