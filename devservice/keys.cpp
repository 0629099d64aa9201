/*
 * Fills the output folder with the certificate authority, the server certificate and the update
 * key, keeping what is already there where it can. Each of the three steps reads its files,
 * decides whether to keep, make or refuse, and writes through write_file; the first failure ends
 * the whole call. The authority comes first because the server certificate is checked against it
 * and made from it. Files are replaced by a rename, and flush_folder is a separate step for
 * callers that need the new names to last.
 */
#include "devservice/keys.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened counts as absent, whatever the reason, while an empty one counts as
// present.
std::optional<std::string> read_if_present(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<CertificateAuthority> ensure_authority(fs::path const& dir)
{
    auto const cert = read_if_present(dir / ca_file_name);
    auto const key = read_if_present(dir / ca_key_file_name);
    if (cert && key)
        return load_certificate_authority(*cert, *key);
    if (cert || key)
        return Failure{"found only one of " + std::string(ca_file_name) + " and " + ca_key_file_name + " in "
                       + dir.string() + "; remove it to make a new authority"};
    auto made = make_certificate_authority();
    if (!made)
        return made;
    // If the second write fails, the key is left alone in the folder, and the next call reports
    // the half pair instead of using it.
    if (auto w = write_file(dir / ca_key_file_name, made->key_pem, FileSecrecy::owner_only); !w)
        return Failure{w.error()};
    if (auto w = write_file(dir / ca_file_name, made->cert_pem, FileSecrecy::public_file); !w)
        return Failure{w.error()};
    return made;
}

Result<ServerCertificate> ensure_server_certificate(fs::path const& dir, CertificateAuthority const& authority)
{
    auto const cert = read_if_present(dir / server_cert_file_name);
    auto const key = read_if_present(dir / server_key_file_name);
    if (cert && key) {
        auto kept = load_server_certificate(*cert, *key);
        // A pair that does not load is treated like one that no longer serves: both fall through
        // to a new certificate and are overwritten.
        if (kept && still_serves(kept.value(), authority))
            return kept;
    }
    auto made = make_server_certificate(authority);
    if (!made)
        return made;
    // The key first: a certificate is never found beside a key that is not its own.
    if (auto w = write_file(dir / server_key_file_name, made->key_pem, FileSecrecy::owner_only); !w)
        return Failure{w.error()};
    if (auto w = write_file(dir / server_cert_file_name, made->cert_pem, FileSecrecy::public_file); !w)
        return Failure{w.error()};
    return made;
}

Result<MinisignKey> ensure_update_key(fs::path const& dir)
{
    auto const secret = read_if_present(dir / update_secret_key_file_name);
    MinisignKey key;
    if (secret) {
        auto read = read_secret_key_file(*secret);
        if (!read)
            return Failure{(dir / update_secret_key_file_name).string() + ": " + read.error()};
        key = read.value();
    } else {
        // Only a missing secret key leads here. Making a new one beside an old public file would
        // put a different key under a name that may already be in use.
        if (fs::exists(dir / update_public_key_file_name))
            return Failure{"found " + std::string(update_public_key_file_name) + " without "
                           + update_secret_key_file_name + " in " + dir.string() + "; remove it to make a new key"};
        key = make_minisign_key();
        if (auto w = write_file(dir / update_secret_key_file_name, secret_key_file(key), FileSecrecy::owner_only); !w)
            return Failure{w.error()};
    }
    // The public halves are always written again from the secret key, so that they match it.
    const std::string public_file = public_key_file(key);
    if (auto w = write_file(dir / update_public_key_file_name, public_file, FileSecrecy::public_file); !w)
        return Failure{w.error()};
    // The base64 covers the whole text of the public key file, not just the key inside it.
    if (auto w = write_file(dir / update_public_key_base64_file_name, crypto::base64(public_file) + "\n",
                            FileSecrecy::public_file);
        !w)
        return Failure{w.error()};
    return key;
}

} // namespace

Status write_file(fs::path const& path, std::string_view bytes, FileSecrecy secrecy)
{
    // The temporary file lies beside its target, so the rename stays within one file system. The 6
    // random bytes give 8 base64url characters, which cannot contain a '/'.
    const fs::path temporary = path.string() + ".tmp-" + crypto::base64url(crypto::random_bytes(6));
    const mode_t mode = secrecy == FileSecrecy::owner_only ? 0600 : 0644;
    // O_EXCL refuses a name that already exists, and the mode is given at creation, so a secret
    // file is not readable by others even while it is being written.
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return Failure{"cannot write " + path.string() + ": " + std::strerror(errno)};
    std::size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from where it stopped. Empty
    // input skips it and gives an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since repeating it could loop without end.
        if (n <= 0) {
            // Saved at once, because close and unlink may change errno before the message is
            // built.
            int const saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return Failure{"cannot write " + path.string() + ": " + std::strerror(saved)};
        }
        written += static_cast<std::size_t>(n);
    }
    // The order matters: the contents are flushed before the rename gives them the final name, so
    // that name does not come to stand for half-written data.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        int const saved = errno;
        ::unlink(temporary.c_str());
        return Failure{"cannot write " + path.string() + ": " + std::strerror(saved)};
    }
    return Done{};
}

Status flush_folder(fs::path const& folder)
{
    // The parent of a bare file name is an empty path, which open would refuse; it means the
    // current folder.
    fs::path const named = folder.empty() ? fs::path(".") : folder;
    int const fd = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        int const saved = errno;
        if (fd >= 0)
            ::close(fd);
        return Failure{"cannot flush " + named.string() + ": " + std::strerror(saved)};
    }
    ::close(fd);
    return Done{};
}

Result<KeyMaterial> ensure_keys(fs::path const& output_dir)
{
    std::error_code ec;
    fs::create_directories(output_dir, ec);
    if (ec)
        return Failure{"cannot make " + output_dir.string() + ": " + ec.message()};
    auto authority = ensure_authority(output_dir);
    if (!authority)
        return Failure{authority.error()};
    auto server = ensure_server_certificate(output_dir, authority.value());
    if (!server)
        return Failure{server.error()};
    auto update_key = ensure_update_key(output_dir);
    if (!update_key)
        return Failure{update_key.error()};
    // The parts are moved out only here, after the server step has finished reading the authority.
    return KeyMaterial{std::move(authority.value()), std::move(server.value()), std::move(update_key.value())};
}

} // namespace vensilor::devservice
