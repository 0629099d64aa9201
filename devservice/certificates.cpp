/*
 * Makes a certificate authority and a server certificate signed by it, reads both back from PEM
 * text, and judges whether a kept server certificate can still be used. Both kinds start in
 * new_certificate, which leaves the issuer, the extensions and the signature to its caller;
 * signing comes last because it covers all the rest. The list of host names is written into the
 * server certificate and later compared with what a kept one holds, so both uses share one text.
 * OpenSSL objects are held by owning pointers, and failures come back as a Failure with a message.
 */
#include "devservice/certificates.hpp"

#include <ctime>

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

// In seconds, as a long because X509_gmtime_adj takes one. Where long has 32 bits, products up to
// 24855 days fit; the 3650 used below make 315,360,000.
constexpr long day = 24L * 60 * 60;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string bio_text(BIO* bio)
{
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// `value` is in OpenSSL's configuration syntax. The context supplies what some values are computed
// from: "hash" reads the key of `cert`, and "keyid" the key identifier of `issuer`. The public key
// must therefore be set already, and a self-signed certificate is passed as its own issuer.
bool add_extension(X509* cert, X509* issuer, int nid, char const* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not that worked.
    bool const ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr new_certificate(EVP_PKEY* key, char const* common_name, long lifetime_days)
{
    CertPtr cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    // Issuer and serial together identify a certificate, so a random serial keeps a new one apart
    // from earlier ones under the same authority name.
    const std::string serial_bytes = crypto::random_bytes(16);
    BIGNUM* serial = BN_bin2bn(reinterpret_cast<unsigned char const*>(serial_bytes.data()), 16, nullptr);
    BN_clear_bit(serial, 127); // positive
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Starts a day back, so that a clock slightly behind doesn't find it not yet valid. With a
    // lifetime of 397 days it runs from a day ago to 397 days ahead, 398 in all.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime_days * day);
    // The certificate takes its own reference to the key; the caller still owns `key` and needs
    // it, for signing or to keep beside the certificate.
    X509_set_pubkey(cert.get(), key);
    // Points into the certificate: entries added to it change the subject directly, and it isn't
    // freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("Vensilor dev service"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1,
                               0);
    return cert;
}

KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256")); }

// Both the extension's value and the text still_serves compares with, so its order and spelling
// must be what names_of produces. Changing the list makes kept certificates fail that comparison.
// The wildcard stands for one label, which covers the bucket's host name.
std::string const& server_names()
{
    static const std::string names
        = std::string("DNS:") + workspace_host + ",DNS:*" + storage_suffix + ",DNS:localhost,IP:127.0.0.1";
    return names;
}

// The subject alternative names of a certificate in the form they are configured in above.
std::string names_of(X509* cert)
{
    // Gives a new list that is freed below, or null when the extension is absent; the loop then
    // doesn't run and the result is empty.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    std::string out;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string text;
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            text = "DNS:"
                + std::string(reinterpret_cast<char const*>(ASN1_STRING_get0_data(dns)), ASN1_STRING_length(dns));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            unsigned char const* ip = ASN1_STRING_get0_data(name->d.iPAddress);
            text = "IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "."
                + std::to_string(ip[3]);
        } else {
            // Any other kind, an IPv6 address for example, still leaves an entry, so a certificate
            // with additional names doesn't compare equal.
            text = "other";
        }
        out += (out.empty() ? "" : ",") + text;
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::string pem_of(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bio_text(bio.get());
}

std::string pem_of(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM isn't encrypted and the load functions can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio.get());
}

} // namespace

Result<CertificateAuthority> make_certificate_authority()
{
    KeyPtr key = new_key();
    if (!key)
        return Failure{"could not make the authority's key"};
    CertPtr cert = new_certificate(key.get(), "Vensilor dev service CA", 3650);
    // Issuer and subject are the same, as the authority signs itself.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    // The chain stops at the first failure, with the signature as its last step. "pathlen:0" lets
    // the authority sign end certificates but no further authority. The permitted name "localhost"
    // also covers names below it, such as workspace.localhost; a new host outside it would need
    // the constraint changed as well as server_names. X509_sign returns the signature's length, so
    // success is above zero.
    if (!add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        || !add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        || !add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash")
        // A development build trusts this authority and its key lies in the build folder: it
        // may vouch for loopback names only, never for a real host.
        || !add_extension(cert.get(), cert.get(), NID_name_constraints,
                          "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0")
        || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return Failure{"could not sign the authority's certificate"};

    // Both texts are made before the moves below, which leave `cert` and `key` null.
    std::string cert_pem = pem_of(cert.get());
    std::string key_pem = pem_of(key.get());
    CertificateAuthority authority{std::move(cert), std::move(key), std::move(cert_pem), std::move(key_pem)};
    return authority;
}

Result<CertificateAuthority> load_certificate_authority(std::string const& cert_pem, std::string const& key_pem)
{
    // The BIO reads the string in place without copying it, so the string must outlive it.
    BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        return Failure{"the authority's certificate or key does not read as PEM"};
    // Compares the certificate's public key with that of the private key. A mismatched pair would
    // sign certificates that don't verify against this authority.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return Failure{"the authority's key does not belong to its certificate"};
    // Zero means not a CA; the function has several non-zero answers for different kinds of CA, so
    // it isn't compared with 1.
    if (X509_check_ca(cert.get()) == 0)
        return Failure{"the authority's certificate is not a CA certificate"};
    CertificateAuthority authority{std::move(cert), std::move(key), cert_pem, key_pem};
    return authority;
}

Result<ServerCertificate> make_server_certificate(CertificateAuthority const& authority, long lifetime_days)
{
    KeyPtr key = new_key();
    if (!key)
        return Failure{"could not make the server key"};
    CertPtr cert = new_certificate(key.get(), workspace_host, lifetime_days);
    // Must equal the authority's subject, or X509_check_issued in still_serves refuses the
    // certificate.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.cert.get()));
    // The authority is passed as issuer so that "keyid:always" can copy its subject key
    // identifier; an authority without one makes this step fail. The signature uses the
    // authority's key, not the new server key.
    if (!add_extension(cert.get(), authority.cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !add_extension(cert.get(), authority.cert.get(), NID_key_usage, "critical,digitalSignature")
        || !add_extension(cert.get(), authority.cert.get(), NID_ext_key_usage, "serverAuth")
        || !add_extension(cert.get(), authority.cert.get(), NID_subject_alt_name, server_names().c_str())
        || !add_extension(cert.get(), authority.cert.get(), NID_authority_key_identifier, "keyid:always")
        || X509_sign(cert.get(), authority.key.get(), EVP_sha256()) <= 0)
        return Failure{"could not sign the server certificate"};
    std::string cert_pem = pem_of(cert.get());
    std::string key_pem = pem_of(key.get());
    ServerCertificate server{std::move(cert), std::move(key), std::move(cert_pem), std::move(key_pem)};
    return server;
}

// Checks only that the two texts parse and belong together. Authority, dates and host names are
// left to still_serves.
Result<ServerCertificate> load_server_certificate(std::string const& cert_pem, std::string const& key_pem)
{
    BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        return Failure{"the server certificate or key does not read as PEM"};
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return Failure{"the server key does not belong to its certificate"};
    ServerCertificate server{std::move(cert), std::move(key), cert_pem, key_pem};
    return server;
}

bool still_serves(ServerCertificate const& server, CertificateAuthority const& authority)
{
    EVP_PKEY* issuer_key = X509_get0_pubkey(authority.cert.get());
    // X509_check_issued compares names and identifiers but not the signature, so X509_verify
    // checks that with the authority's key. An authority made anew has the same name but another
    // key, and its predecessor's certificates fail here.
    if (X509_check_issued(authority.cert.get(), server.cert.get()) != X509_V_OK || !issuer_key
        || X509_verify(server.cert.get(), issuer_key) != 1)
        return false;
    std::time_t now = std::time(nullptr);
    std::time_t a_day_on = now + day;
    // X509_cmp_time gives a negative number for a time before the one compared, a positive one for
    // later and 0 on error; both tests count 0 as a refusal. A certificate ending in 20 hours lies
    // before `a_day_on` and is refused though it is still valid now.
    if (X509_cmp_time(X509_get0_notBefore(server.cert.get()), &now) >= 0
        || X509_cmp_time(X509_get0_notAfter(server.cert.get()), &a_day_on) <= 0)
        return false;
    return names_of(server.cert.get()) == server_names();
}

} // namespace vensilor::devservice
