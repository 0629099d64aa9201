#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

#include "devservice/result.hpp"

// The service's own certificate authority and the server certificate it signs for the loopback
// host names. Everything is made in memory; only the authority is kept between runs.
namespace vensilor::devservice {

struct X509Free {
    void operator()(X509* cert) const;
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct CertificateAuthority {
    CertPtr cert;
    KeyPtr key;
    std::string cert_pem;
    std::string key_pem;
};

struct ServerCertificate {
    CertPtr cert;
    KeyPtr key;
};

inline constexpr const char* workspace_host = "workspace.localhost";
inline constexpr const char* storage_suffix = ".storage.localhost";
inline constexpr const char* storage_bucket_host = "vensilor-dev.storage.localhost";

Result<CertificateAuthority> make_certificate_authority();
Result<CertificateAuthority> load_certificate_authority(const std::string& cert_pem, const std::string& key_pem);

// SANs: workspace.localhost, *.storage.localhost, localhost and IP 127.0.0.1.
Result<ServerCertificate> make_server_certificate(const CertificateAuthority& authority);

} // namespace vensilor::devservice
