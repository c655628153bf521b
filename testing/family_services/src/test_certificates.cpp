/*
 * Makes throwaway P-256 certificates for TLS tests: a certificate authority created on
 * construction, and server leaves signed by it or by themselves. Both kinds start from one helper
 * that fills in serial, validity, key and subject; the caller then sets the issuer, adds
 * extensions and signs, in that order. A Certificate owns its OpenSSL certificate and key, and
 * moving it hands both over.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>

#include "family_services.h"

namespace familysvc {

namespace {

// Takes ownership of the BIO. The text is copied out first, because the memory belongs to the BIO
// and goes with it.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data ? data : "", len > 0 ? (size_t)len : 0);
    BIO_free(bio);
    return out;
}

// The context names issuer and subject, since values such as "hash" and "keyid:always" are
// computed from those certificates. A value OpenSSL cannot turn into an extension adds nothing.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

X509* makeCertificate(EVP_PKEY* key, const std::string& commonName, const std::string& organisation, long notBefore,
                      long notAfter)
{
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof(serial));
    // With the top bit clear the serial fits its 8 bytes in DER; a first byte of 0xff becomes 0x7f
    // and needs no leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Both limits are seconds relative to now: -3600 starts an hour ago, and a negative notAfter
    // gives an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    if (!organisation.empty()) {
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(organisation.c_str()), -1, -1, 0);
    }
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}

} // namespace

Certificate::Certificate() = default;

Certificate::~Certificate()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

Certificate::Certificate(Certificate&& other) noexcept : cert_(other.cert_), key_(other.key_)
{
    // The source must let go of both pointers, or its destructor would free them a second time.
    other.cert_ = nullptr;
    other.key_ = nullptr;
}

Certificate& Certificate::operator=(Certificate&& other) noexcept
{
    if (this != &other) {
        X509_free(cert_);
        EVP_PKEY_free(key_);
        cert_ = other.cert_;
        key_ = other.key_;
        other.cert_ = nullptr;
        other.key_ = nullptr;
    }
    return *this;
}

std::string Certificate::certPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (cert_)
        PEM_write_bio_X509(bio, cert_);
    return bioText(bio);
}

std::string Certificate::keyPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (key_)
        PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

TestCertificateAuthority::TestCertificateAuthority()
{
    ca_.key_ = EVP_EC_gen("P-256");
    ca_.cert_ = makeCertificate(ca_.key_, "Family Services Test CA", "Orvo Test CA", -3600, 7 * 24 * 3600);
    // Subject and issuer are the same name, which makes this the root of the chain.
    X509_set_issuer_name(ca_.cert_, X509_get_subject_name(ca_.cert_));
    addExtension(ca_.cert_, ca_.cert_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca_.cert_, ca_.cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Leaves copy this identifier into their authority key identifier, so the CA must carry it
    // before any is issued.
    addExtension(ca_.cert_, ca_.cert_, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the name and every extension set above.
    X509_sign(ca_.cert_, ca_.key_, EVP_sha256());
}

bool TestCertificateAuthority::writeCaFile(const std::string& path) const
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::string pem = ca_.certPem();
    bool ok = fwrite(pem.data(), 1, pem.size(), f) == pem.size();
    // fclose runs first, so the file is closed even after a short write, and a failed final flush
    // also returns false.
    return fclose(f) == 0 && ok;
}

Certificate TestCertificateAuthority::issue(const CertificateOptions& options) const
{
    Certificate leaf;
    leaf.key_ = EVP_EC_gen("P-256");
    leaf.cert_ =
        makeCertificate(leaf.key_, options.commonName, options.organisation, options.notBefore, options.notAfter);
    X509* issuer = options.selfSigned ? leaf.cert_ : ca_.cert_;
    EVP_PKEY* signer = options.selfSigned ? leaf.key_ : ca_.key_;
    X509_set_issuer_name(leaf.cert_, X509_get_subject_name(issuer));
    std::string san;
    for (const auto& d : options.dnsNames)
        san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : options.ipAddresses)
        san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!san.empty())
        addExtension(leaf.cert_, issuer, NID_subject_alt_name, san);
    addExtension(leaf.cert_, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.cert_, issuer, NID_ext_key_usage, "serverAuth");
    // A self-signed leaf has no subject key identifier for this to copy.
    if (!options.selfSigned)
        addExtension(leaf.cert_, issuer, NID_authority_key_identifier, "keyid:always");
    X509_sign(leaf.cert_, signer, EVP_sha256());
    return leaf;
}

} // namespace familysvc
