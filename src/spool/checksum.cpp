#include "spool/checksum.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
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

namespace {

// The copy hands each chunk, once written, to two hashing threads (the whole file and the current
// part) through a small ring of buffers, so that neither digest waits for the other nor for the
// disk. A chunk is up to 16 reads (1 MiB) and never crosses a part boundary; chunks reach both
// digests in file order. Memory stays bounded at 4 MiB whatever the file's size.
inline constexpr std::size_t chunk_size = 16 * read_size;
static_assert(part_size % chunk_size == 0);

class HashPipeline {
public:
    static constexpr std::size_t slots = 4;

    struct Slot {
        std::unique_ptr<std::byte[]> bytes = std::make_unique<std::byte[]>(chunk_size);
        std::size_t size = 0;
        bool ends_part = false;
    };

    HashPipeline() = default;
    HashPipeline(HashPipeline const&) = delete;
    HashPipeline& operator=(HashPipeline const&) = delete;
    ~HashPipeline() { close(); }

    Result<void> start()
    {
        try {
            m_whole_thread = std::thread([this] { run(m_whole_done, [this](Slot const& slot) {
                m_whole.update({slot.bytes.get(), slot.size});
            }); });
            m_part_thread = std::thread([this] { run(m_part_done, [this](Slot const& slot) {
                m_part.update({slot.bytes.get(), slot.size});
                m_part_has_bytes = true;
                if (slot.ends_part) {
                    m_part_checksums.push_back(m_part.finish());
                    m_part_has_bytes = false;
                }
            }); });
        } catch (std::system_error const& error) {
            close();
            return AppError::io(error.code(), "start hashing");
        }
        return records::ok();
    }

    // The buffer for the next chunk, once both digests are done with its last use.
    Slot& next_slot()
    {
        std::unique_lock lock(m_mutex);
        m_consumed.wait(lock, [this] { return m_whole_done + slots > m_produced && m_part_done + slots > m_produced; });
        return m_slots[m_produced % slots];
    }

    void publish()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_produced;
        }
        m_published.notify_all();
    }

    // Waits for both digests; gives the whole-file checksum and the part checksums.
    std::pair<std::string, std::vector<std::string>> finish()
    {
        close();
        if (m_part_has_bytes)
            m_part_checksums.push_back(m_part.finish());
        return {m_whole.finish(), std::move(m_part_checksums)};
    }

private:
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_published.notify_all();
        if (m_whole_thread.joinable())
            m_whole_thread.join();
        if (m_part_thread.joinable())
            m_part_thread.join();
    }

    template <typename Consume>
    void run(std::uint64_t& done, Consume&& consume)
    {
        for (std::uint64_t index = 0;; ++index) {
            {
                std::unique_lock lock(m_mutex);
                m_published.wait(lock, [&] { return m_produced > index || m_closed; });
                if (m_produced <= index)
                    return;
            }
            consume(m_slots[index % slots]);
            {
                std::lock_guard lock(m_mutex);
                done = index + 1;
            }
            m_consumed.notify_one();
        }
    }

    std::array<Slot, slots> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_published;
    std::condition_variable m_consumed;
    std::uint64_t m_produced = 0;
    std::uint64_t m_whole_done = 0;
    std::uint64_t m_part_done = 0;
    bool m_closed = false;
    Sha256 m_whole;
    Sha256 m_part;
    bool m_part_has_bytes = false;
    std::vector<std::string> m_part_checksums;
    std::thread m_whole_thread;
    std::thread m_part_thread;
};

} // namespace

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

    HashPipeline hashes;
    VENSILOR_TRY(hashes.start());
    CopyResult result;
    std::uint64_t part_fill = 0;
    std::uint64_t part_start = 0;
    bool at_end = false;
    while (!at_end) {
        auto& slot = hashes.next_slot();
        slot.size = 0;
        while (slot.size < chunk_size) {
            // No read crosses a part boundary, and none goes more than one byte past the limit.
            std::uint64_t want = std::min<std::uint64_t>(read_size, part_size - part_fill - slot.size);
            if (limit)
                want = std::min<std::uint64_t>(want, *limit + 1 - result.bytes);
            VENSILOR_TRY_ASSIGN(auto const got, read_some(input.get(), slot.bytes.get() + slot.size,
                                                          static_cast<std::size_t>(want)));
            if (got == 0) {
                at_end = true;
                break;
            }
            result.bytes += got;
            if (limit && result.bytes > *limit)
                return AppError::invalid(file_changed);
            slot.size += got;
        }
        if (slot.size == 0)
            break;
        VENSILOR_TRY(write_all(output.get(), slot.bytes.get(), slot.size));
        part_fill += slot.size;
        slot.ends_part = part_fill == part_size;
        hashes.publish();
        if (part_fill == part_size) {
            // Start writing the finished part to disk now, so the flush at the end has little left.
            ::sync_file_range(output.get(), static_cast<off_t>(part_start), static_cast<off_t>(part_size),
                              SYNC_FILE_RANGE_WRITE);
            part_start += part_size;
            part_fill = 0;
        }
    }
    auto [checksum, part_checksums] = hashes.finish();
    if (result.bytes > part_size)
        result.part_checksums = std::move(part_checksums);
    if (::fsync(output.get()) != 0)
        return AppError::io_errno(errno, "flush file");
    if (output.close() != 0)
        return AppError::io_errno(errno, "close file");
    result.checksum = std::move(checksum);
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
