/*
 * Checks the development authority, the server certificate it signs and the rules by which that
 * certificate is kept or replaced. Certificates are judged by OpenSSL's verifier with the
 * authority as the sole entry in the trust store. The last test works on a temporary key folder:
 * ensure_keys fills it, the test swaps in files that should not serve, and the next ensure_keys
 * call must write a new pair while the authority stays the same.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "devservice/certificates.hpp"
#include "devservice/keys.hpp"

namespace {

using namespace vensilor::devservice;

// A leaf for `name` signed by the authority, as anyone holding its key could make.
CertPtr leaf_for(CertificateAuthority const& authority, std::string const& name, long lifetime_seconds = 3600)
{
    CertPtr cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, which is needed to carry the
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    // Starting a minute in the past makes the leaf valid already when it is verified straight
    // away.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime_seconds);
    // The leaf borrows the authority's own key pair instead of generating one. The "other host
    // names" case below relies on this when it stores authority.key_pem as the matching key.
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
    // X509_add_ext put a copy into the certificate, so this one is still ours to free.
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the leaf fail for the wrong reason.
    X509_sign(cert.get(), authority.key.get(), EVP_sha256());
    return cert;
}

// Gives X509_V_OK or the verifier's error code. No intermediates are passed, so the leaf must be
// signed directly by the authority, and no host name is compared here: names matter only through
// the authority's constraints.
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

    // Both refused leaves are properly signed; only their names are outside what the authority
    // permits. DNS constraints match from the right, so "localhost.example.com" gains nothing from
    // its first label, while "other.localhost" passes.
    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "vensilor.example.com").get()),
              X509_V_ERR_PERMITTED_VIOLATION);
    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "localhost.example.com").get()),
              X509_V_ERR_PERMITTED_VIOLATION);
    EXPECT_EQ(verify(authority.value(), leaf_for(authority.value(), "other.localhost").get()), X509_V_OK);
}

std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string pem_of(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// A browser that accepted the server certificate once (or trusts the authority) meets the same
// one at the next start; a kept one that no longer serves is made again.
TEST(DevServerCertificate, IsKeptAcrossStartsAndMadeAgainOnlyWhenItNoLongerServes)
{
    // A writable array, since mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/vensilor-devservice-cert-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const dir = pattern;
    auto first = ensure_keys(dir);
    ASSERT_TRUE(first) << first.error();
    std::string const kept = read_all(dir / server_cert_file_name);
    EXPECT_EQ(kept, first->server.cert_pem);
    EXPECT_EQ(std::filesystem::status(dir / server_key_file_name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(still_serves(first->server, first->authority));
    auto again = ensure_keys(dir);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->server.cert_pem, kept);
    EXPECT_EQ(read_all(dir / server_cert_file_name), kept);

    CertificateAuthority const& authority = first->authority;
    auto other_authority = make_certificate_authority();
    ASSERT_TRUE(other_authority);
    struct Case {
        char const* name;
        std::string cert_pem; // empty: the certificate file removed
        std::string key_pem;
    };
    // Signed by the right authority, so its lifetime is the only thing wrong with it. Its key
    // serves again below as one that does not belong to the kept certificate.
    auto expired = make_server_certificate(authority, 0);
    auto foreign = make_server_certificate(other_authority.value());
    ASSERT_TRUE(expired && foreign);
    // Most cases spoil one thing only. The leaf for workspace.localhost, for example, has 400 days
    // or 34,560,000 seconds to run and comes with its matching key, so nothing but its names can
    // cause the replacement.
    Case const cases[] = {
        {"expires within the day", expired->cert_pem, expired->key_pem},
        {"other host names", pem_of(leaf_for(authority, "workspace.localhost", 400L * 86400).get()), authority.key_pem},
        {"signed by another authority", foreign->cert_pem, foreign->key_pem},
        {"key of another certificate", kept, expired->key_pem},
        {"certificate missing", "", first->server.key_pem},
        {"not PEM", "garbage", "garbage"},
    };
    for (Case const& each : cases) {
        SCOPED_TRACE(each.name);
        // Removed first so that the "certificate missing" case, which writes nothing back, really
        // leaves no file from the round before.
        std::filesystem::remove(dir / server_cert_file_name);
        if (!each.cert_pem.empty())
            std::ofstream(dir / server_cert_file_name) << each.cert_pem;
        std::ofstream(dir / server_key_file_name, std::ios::trunc) << each.key_pem;
        auto made = ensure_keys(dir);
        ASSERT_TRUE(made) << made.error();
        EXPECT_NE(made->server.cert_pem, each.cert_pem);
        EXPECT_TRUE(still_serves(made->server, authority));
        EXPECT_EQ(read_all(dir / server_cert_file_name), made->server.cert_pem);
        EXPECT_EQ(read_all(dir / server_key_file_name), made->server.key_pem);
        EXPECT_EQ(made->authority.cert_pem, authority.cert_pem) << "the authority changed with it";
    }
    std::filesystem::remove_all(dir);
}

} // namespace
