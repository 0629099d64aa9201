#include "devservice/certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "devservice/crypto.hpp"

namespace vensilor::devservice {

void X509Free::operator()(X509* cert) const { X509_free(cert); }
void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

constexpr long day = 24L * 60 * 60;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr new_certificate(EVP_PKEY* key, const char* common_name, long lifetime_days)
{
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    const std::string serial_bytes = crypto::random_bytes(16);
    BIGNUM* serial = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial_bytes.data()), 16, nullptr);
    BN_clear_bit(serial, 127); // positive
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime_days * day);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vensilor dev service"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    return cert;
}

KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256")); }

} // namespace

Result<CertificateAuthority> make_certificate_authority()
{
    KeyPtr key = new_key();
    if (!key)
        return Failure{"could not make the authority's key"};
    CertPtr cert = new_certificate(key.get(), "Vensilor dev service CA", 3650);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (!add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        || !add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        || !add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash")
        // A development build trusts this authority and its key lies in the build folder: it
        // may vouch for loopback names only, never for a real host.
        || !add_extension(cert.get(), cert.get(), NID_name_constraints,
                          "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0")
        || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return Failure{"could not sign the authority's certificate"};

    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_bio.get(), cert.get());
    PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    CertificateAuthority authority{std::move(cert), std::move(key), bio_text(cert_bio.get()), bio_text(key_bio.get())};
    return authority;
}

Result<CertificateAuthority> load_certificate_authority(const std::string& cert_pem, const std::string& key_pem)
{
    BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        return Failure{"the authority's certificate or key does not read as PEM"};
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return Failure{"the authority's key does not belong to its certificate"};
    if (X509_check_ca(cert.get()) == 0)
        return Failure{"the authority's certificate is not a CA certificate"};
    CertificateAuthority authority{std::move(cert), std::move(key), cert_pem, key_pem};
    return authority;
}

Result<ServerCertificate> make_server_certificate(const CertificateAuthority& authority)
{
    KeyPtr key = new_key();
    if (!key)
        return Failure{"could not make the server key"};
    CertPtr cert = new_certificate(key.get(), workspace_host, 30);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.cert.get()));
    const std::string names
        = std::string("DNS:") + workspace_host + ",DNS:*" + storage_suffix + ",DNS:localhost,IP:127.0.0.1";
    if (!add_extension(cert.get(), authority.cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !add_extension(cert.get(), authority.cert.get(), NID_key_usage, "critical,digitalSignature")
        || !add_extension(cert.get(), authority.cert.get(), NID_ext_key_usage, "serverAuth")
        || !add_extension(cert.get(), authority.cert.get(), NID_subject_alt_name, names.c_str())
        || !add_extension(cert.get(), authority.cert.get(), NID_authority_key_identifier, "keyid:always")
        || X509_sign(cert.get(), authority.key.get(), EVP_sha256()) <= 0)
        return Failure{"could not sign the server certificate"};
    ServerCertificate server{std::move(cert), std::move(key)};
    return server;
}

} // namespace vensilor::devservice
