#include "spool/checksum.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spool/refusals.hpp"
#include "store/private_files.hpp"

namespace vensilor::spool {

using records::AppError;
using records::Result;

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so that a failure of close counts.
    int close()
    {
        int const result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Opens for reading; other programs may go on writing the file. O_NONBLOCK keeps a file that was
// swapped for a FIFO from hanging the open.
Result<int> open_for_reading(std::filesystem::path const& path)
{
    if (store::has_nul(path))
        return AppError::io_errno(EINVAL, "open file");
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return AppError::io_errno(errno, "open file");
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        int const error = errno;
        ::close(fd);
        return AppError::io_errno(error, "read file metadata");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return AppError::io_errno(EINVAL, "open file: not a regular file");
    }
    return fd;
}

Result<std::size_t> read_some(int fd, std::byte* buffer, std::size_t size)
{
    while (true) {
        ssize_t const got = ::read(fd, buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return AppError::io_errno(errno, "read file");
    }
}

Result<void> write_all(int fd, std::byte const* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t const written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io_errno(errno, "write file");
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return records::ok();
}

struct Buffer {
    std::unique_ptr<std::byte[]> bytes = std::make_unique<std::byte[]>(read_size);
};

} // namespace

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha256(), nullptr) != 1)
        std::abort(); // only when OpenSSL cannot allocate or has no SHA-256
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Sha256::update(std::span<std::byte const> bytes)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size());
}

std::string Sha256::finish()
{
    auto* context = static_cast<EVP_MD_CTX*>(m_context);
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    return checksum_text(digest);
}

std::string checksum_text(std::span<unsigned char const, 32> digest)
{
    std::array<unsigned char, 45> text{};
    int const length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<char const*>(text.data()), static_cast<std::size_t>(length));
}

Result<CopyResult> copy_and_hash(std::filesystem::path const& source, std::filesystem::path const& target,
                                 std::optional<std::uint64_t> limit)
{
    VENSILOR_TRY_ASSIGN(int const source_fd, open_for_reading(source));
    FileDescriptor input(source_fd);
    if (store::has_nul(target))
        return AppError::io_errno(EINVAL, "create file");
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, store::private_file_mode));
    if (output.get() < 0)
        return AppError::io_errno(errno, "create file");

    Sha256 whole;
    Sha256 part;
    CopyResult result;
    std::uint64_t part_fill = 0;
    Buffer buffer;
    while (true) {
        // No read crosses a part boundary, and none goes more than one byte past the limit.
        std::uint64_t want = std::min<std::uint64_t>(read_size, part_size - part_fill);
        if (limit)
            want = std::min<std::uint64_t>(want, *limit + 1 - result.bytes);
        VENSILOR_TRY_ASSIGN(auto const got, read_some(input.get(), buffer.bytes.get(), static_cast<std::size_t>(want)));
        if (got == 0)
            break;
        result.bytes += got;
        if (limit && result.bytes > *limit)
            return AppError::invalid(file_changed);
        VENSILOR_TRY(write_all(output.get(), buffer.bytes.get(), got));
        std::span<std::byte const> const bytes(buffer.bytes.get(), got);
        whole.update(bytes);
        part.update(bytes);
        part_fill += got;
        if (part_fill == part_size) {
            result.part_checksums.push_back(part.finish());
            part_fill = 0;
        }
    }
    if (part_fill > 0)
        result.part_checksums.push_back(part.finish());
    if (result.bytes <= part_size)
        result.part_checksums.clear();
    if (::fsync(output.get()) != 0)
        return AppError::io_errno(errno, "flush file");
    if (output.close() != 0)
        return AppError::io_errno(errno, "close file");
    result.checksum = whole.finish();
    return result;
}

Result<std::string> hash_file(std::filesystem::path const& path)
{
    VENSILOR_TRY_ASSIGN(int const fd, open_for_reading(path));
    FileDescriptor input(fd);
    Sha256 whole;
    Buffer buffer;
    while (true) {
        VENSILOR_TRY_ASSIGN(auto const got, read_some(input.get(), buffer.bytes.get(), read_size));
        if (got == 0)
            return whole.finish();
        whole.update(std::span<std::byte const>(buffer.bytes.get(), got));
    }
}

} // namespace vensilor::spool
