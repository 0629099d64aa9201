#include "app/network/tls_trust.hpp"

#include <map>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace vensilor::network {

class TlsTrust {
public:
    explicit TlsTrust(X509_STORE* store)
        : m_store(store)
    {
    }
    TlsTrust(TlsTrust const&) = delete;
    TlsTrust& operator=(TlsTrust const&) = delete;
    ~TlsTrust() { X509_STORE_free(m_store); }

    X509_STORE* store() const { return m_store; }

private:
    X509_STORE* m_store; // null: the trust could not be built
};

namespace {

struct SystemCertificates {
    STACK_OF(X509) * bundle = nullptr; // null when libcurl's bundle could not be read
    std::string folder;                // libcurl's built-in folder, looked up by hash as needed
};

// libcurl would load its built-in bundle into every new connection's store; it is read here once.
SystemCertificates const& system_certificates()
{
    static SystemCertificates const certificates = [] {
        SystemCertificates loaded;
        curl_version_info_data const* info = curl_version_info(CURLVERSION_NOW);
        if (info->capath)
            loaded.folder = info->capath;
        X509_STORE* scratch = X509_STORE_new();
        if (!scratch)
            return loaded;
        if (!info->cainfo || X509_STORE_load_file(scratch, info->cainfo) == 1)
            loaded.bundle = X509_STORE_get1_all_certs(scratch);
        X509_STORE_free(scratch);
        return loaded;
    }();
    return certificates;
}

bool add_pem(X509_STORE* store, std::string const& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return false;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    return added > 0;
}

X509_STORE* build_store(std::string const& extra_ca_pem)
{
    auto const& system = system_certificates();
    if (!system.bundle)
        return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    bool built = true;
    for (int i = 0; built && i < sk_X509_num(system.bundle); ++i)
        built = X509_STORE_add_cert(store, sk_X509_value(system.bundle, i)) == 1;
    if (built && !system.folder.empty())
        built = X509_STORE_load_path(store, system.folder.c_str()) == 1;
    if (built && !extra_ca_pem.empty())
        built = add_pem(store, extra_ca_pem);
    // The flags libcurl sets on a store it fills itself.
    if (built)
        built = X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
    if (!built) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

} // namespace

std::shared_ptr<TlsTrust const> shared_tls_trust(std::string const& extra_ca_pem)
{
    // One entry per distinct set of certificates: one in the program, one per service in tests.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<TlsTrust const>, std::less<>> built;
    std::lock_guard lock(mutex);
    auto& trust = built[extra_ca_pem];
    if (!trust)
        trust = std::make_shared<TlsTrust const>(build_store(extra_ca_pem));
    return trust;
}

bool install_tls_trust(TlsTrust const& trust, void* ssl_context)
{
    if (!trust.store())
        return false;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), trust.store());
    return true;
}

} // namespace vensilor::network
