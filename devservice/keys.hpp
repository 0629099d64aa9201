#pragma once

#include <filesystem>

#include "devservice/certificates.hpp"
#include "devservice/minisign.hpp"
#include "devservice/result.hpp"

// Key material kept in the output folder, so that a build can make it once and compile its public
// parts (ca.pem, minisign.pub) into a development build of the program.
namespace vensilor::devservice {

inline constexpr char const* ca_file_name = "ca.pem";
inline constexpr char const* ca_key_file_name = "ca-key.pem";
inline constexpr char const* server_cert_file_name = "server.pem";
inline constexpr char const* server_key_file_name = "server-key.pem";
inline constexpr char const* update_public_key_file_name = "minisign.pub";
inline constexpr char const* update_public_key_base64_file_name = "minisign.pub.base64";
inline constexpr char const* update_secret_key_file_name = "minisign.key";
inline constexpr char const* admin_token_file_name = "admin-token";

struct KeyMaterial {
    CertificateAuthority authority;
    ServerCertificate server;
    MinisignKey update_key;
};

// Reuses what the folder holds and makes what is missing. A half pair of the authority or the
// update key (a certificate without its key) is an error rather than silently replaced, since a
// build may have compiled its public half. The server certificate is made again when it no
// longer serves (expired, other host names, another authority) or half of it is missing: nothing
// compiles it in.
Result<KeyMaterial> ensure_keys(std::filesystem::path const& output_dir);

// Writes a file by a temporary name and a rename; secret files are made readable by the owner only.
enum class FileSecrecy { public_file, owner_only };
Status write_file(std::filesystem::path const& path, std::string_view bytes, FileSecrecy secrecy);
// Makes the names made or renamed in `folder` last through a system crash.
Status flush_folder(std::filesystem::path const& folder);

} // namespace vensilor::devservice
