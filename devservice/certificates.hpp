#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

#include "devservice/result.hpp"

// The service's own certificate authority and the server certificate it signs for the loopback
// host names. Both are kept between runs: a browser told to trust the authority, or to accept
// the server certificate, still does at the next start.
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
    std::string cert_pem;
    std::string key_pem;
};

inline constexpr char const* workspace_host = "workspace.localhost";
inline constexpr char const* storage_suffix = ".storage.localhost";
inline constexpr char const* storage_bucket_host = "vensilor-dev.storage.localhost";

Result<CertificateAuthority> make_certificate_authority();
Result<CertificateAuthority> load_certificate_authority(std::string const& cert_pem, std::string const& key_pem);

// SANs: workspace.localhost, *.storage.localhost, localhost and IP 127.0.0.1.
inline constexpr long server_certificate_days = 397; // what browsers accept of a public one
Result<ServerCertificate> make_server_certificate(CertificateAuthority const& authority,
                                                  long lifetime_days = server_certificate_days);
Result<ServerCertificate> load_server_certificate(std::string const& cert_pem, std::string const& key_pem);
// A kept certificate serves on while the authority signed it, it names the host names the
// service answers and it is valid for at least another day.
bool still_serves(ServerCertificate const& server, CertificateAuthority const& authority);

} // namespace vensilor::devservice
