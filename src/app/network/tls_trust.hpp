#pragma once

#include <memory>
#include <string>

// The certificates the HTTP client trusts, parsed once per process: the system's store (libcurl's
// built-in bundle and folder) and, per set of extra PEM certificates, one store holding both.
// Every connection verifies against the same parsed store; reading the bundle again for each new
// connection would cost more than its TLS handshake.
namespace vensilor::network {

class TlsTrust;

// The shared trust for the system's store plus `extra_ca_pem` (empty: the system's alone). Built
// on first use, safe from any thread; a later call with the same text gives the same trust.
std::shared_ptr<TlsTrust const> shared_tls_trust(std::string const& extra_ca_pem);

// Makes `ssl_context` (an OpenSSL SSL_CTX) verify against the trust. False when the trust could not
// be built (the system's bundle unreadable, or extra text holding no certificate).
bool install_tls_trust(TlsTrust const& trust, void* ssl_context);

} // namespace vensilor::network
