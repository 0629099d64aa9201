#include <string>

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "devservice/certificates.hpp"

namespace {

using namespace vensilor::devservice;

// A leaf for `name` signed by the authority, as anyone holding its key could make.
CertPtr leaf_for(CertificateAuthority const& authority, std::string const& name)
{
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), authority.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.cert.get()));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, authority.cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string san = "DNS:" + name;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert.get(), authority.key.get(), EVP_sha256());
    return cert;
}

int verify(CertificateAuthority const& authority, X509* leaf)
{
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority.cert.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    int const result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return result;
}

TEST(DevAuthority, VouchesForLoopbackNamesOnly)
{
    auto authority = make_certificate_authority();
    ASSERT_TRUE(authority);
    auto server = make_server_certificate(authority.value());
    ASSERT_TRUE(server);
    EXPECT_EQ(verify(authority.value(), server->cert.get()), X509_V_OK);

    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "vensilor.example.com").get()),
              X509_V_ERR_PERMITTED_VIOLATION);
    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "localhost.example.com").get()),
              X509_V_ERR_PERMITTED_VIOLATION);
    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "other.localhost").get()), X509_V_OK);
}

} // namespace
