#pragma once

#include <filesystem>

#include "devservice/certificates.hpp"
#include "devservice/minisign.hpp"
#include "devservice/result.hpp"

// Key material kept in the output folder, so that a build can make it once and compile its public
// parts (ca.pem, minisign.pub) into a development build of the program.
namespace vensilor::devservice {

inline constexpr const char* ca_file_name = "ca.pem";
inline constexpr const char* ca_key_file_name = "ca-key.pem";
inline constexpr const char* update_public_key_file_name = "minisign.pub";
inline constexpr const char* update_public_key_base64_file_name = "minisign.pub.base64";
inline constexpr const char* update_secret_key_file_name = "minisign.key";
inline constexpr const char* admin_token_file_name = "admin-token";

struct KeyMaterial {
    CertificateAuthority authority;
    MinisignKey update_key;
};

// Reuses what the folder holds and makes what is missing. A half pair (a certificate without its
// key) is an error rather than silently replaced, since a build may have compiled its public half.
Result<KeyMaterial> ensure_keys(const std::filesystem::path& output_dir);

// Writes a file by a temporary name and a rename; secret files are made readable by the owner only.
enum class FileSecrecy { public_file, owner_only };
Status write_file(const std::filesystem::path& path, std::string_view bytes, FileSecrecy secrecy);

} // namespace vensilor::devservice
