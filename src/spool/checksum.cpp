#include "spool/checksum.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "base/file_io.hpp"
#include "spool/refusals.hpp"
#include "store/private_files.hpp"

namespace vensilor::spool {

using records::AppError;
using records::Result;

namespace {

using base::FileDescriptor;

// Opens for reading; other programs may go on writing the file. O_NONBLOCK keeps a file that was
// swapped for a FIFO from hanging the open.
Result<int> open_for_reading(std::filesystem::path const& path)
{
    if (store::has_nul(path))
        return AppError::io_errno(EINVAL, "open file");
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return AppError::io_errno(errno, "open file");
    struct stat info = {};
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
    if (int const error = base::write_all(fd, std::span(bytes, size)))
        return AppError::io_errno(error, "write file");
    return records::ok();
}

struct Buffer {
    std::unique_ptr<std::byte[]> bytes = std::make_unique<std::byte[]>(read_size);
};

} // namespace

std::string checksum_text(base::Sha256Digest const& digest) { return base::to_base64(digest); }

namespace {

// One pass over the file: the calling thread reads, and three threads take each chunk in file
// order, one writing it to the target, one feeding the whole-file digest and one the digest of the
// current part, so that none of them waits for another. A chunk is up to 16 reads (1 MiB) and
// never crosses a part boundary; a ring of four chunks bounds memory at 4 MiB for any file size.
// A fourth thread flushes the finished parts while the copy goes on. Only starting their
// write-out left the disk's write cache to the flush at the end, which then waited for all of
// it; and flushing in the writer would stall the ring and with it the reader.
inline constexpr std::size_t chunk_size = 16 * read_size;
static_assert(part_size % chunk_size == 0);

class CopyPipeline {
public:
    static constexpr std::size_t slots = 4;

    struct Slot {
        std::unique_ptr<std::byte[]> bytes = std::make_unique<std::byte[]>(chunk_size);
        std::size_t size = 0;
        bool ends_part = false;
    };

    explicit CopyPipeline(int target_fd)
        : m_target(target_fd)
    {
    }
    CopyPipeline(CopyPipeline const&) = delete;
    CopyPipeline& operator=(CopyPipeline const&) = delete;
    ~CopyPipeline() { close(); }

    Result<void> start()
    {
        try {
            m_threads[0] = std::thread([this] { run(0, [this](Slot const& slot) { write(slot); }); });
            m_threads[1]
                = std::thread([this] { run(1, [this](Slot const& slot) { m_whole.update(bytes_of(slot)); }); });
            m_threads[2] = std::thread([this] { run(2, [this](Slot const& slot) { hash_part(slot); }); });
            m_flusher = std::thread([this] { flush_parts(); });
        } catch (std::system_error const& error) {
            close();
            return AppError::io(error.code(), "start copying");
        }
        return records::ok();
    }

    // The buffer for the next chunk, once every consumer is done with its last use; none when
    // writing has failed.
    Slot* next_slot()
    {
        std::unique_lock lock(m_mutex);
        m_consumed.wait(lock, [this] {
            return m_failure
                || std::all_of(m_done.begin(), m_done.end(), [this](auto done) { return done + slots > m_produced; });
        });
        if (m_failure)
            return nullptr;
        return &m_slots[m_produced % slots];
    }

    void publish()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_produced;
        }
        m_published.notify_all();
    }

    // Waits for every consumer. Gives the failure of writing or flushing, or the whole-file
    // checksum and the part checksums.
    Result<std::pair<std::string, std::vector<std::string>>> finish()
    {
        close();
        if (m_failure)
            return std::move(*m_failure);
        if (m_part_has_bytes)
            m_part_checksums.push_back(checksum_text(m_part.finish()));
        return std::pair{checksum_text(m_whole.finish()), std::move(m_part_checksums)};
    }

    // The failure of writing or flushing, once the consumers have stopped.
    std::optional<AppError> failure()
    {
        close();
        return m_failure;
    }

private:
    static std::span<std::byte const> bytes_of(Slot const& slot) { return {slot.bytes.get(), slot.size}; }

    // A read's worth at a time: a 1 MiB write has the page cache take memory in large blocks,
    // which the kernel may have handed back to a virtual machine's host and must fault in again,
    // and the writer then lagged the hashing by seconds per GiB.
    void write(Slot const& slot)
    {
        for (std::size_t at = 0; at < slot.size; at += read_size) {
            auto written = write_all(m_target, slot.bytes.get() + at, std::min(read_size, slot.size - at));
            if (!written) {
                fail(std::move(written).error());
                return;
            }
        }
        m_written += slot.size;
        if (slot.ends_part) {
            {
                std::lock_guard lock(m_mutex);
                m_finished_parts_end = m_written;
            }
            m_part_finished.notify_one();
        }
    }

    // The first failure stops the copy: the writer and the reader stop at their next chunk.
    void fail(AppError error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::move(error);
        }
        m_consumed.notify_all();
    }

    // Each flush takes every part finished since the last began. A flush reports a failed
    // write-out only once, so its failure is the copy's: the final flush would not see it.
    void flush_parts()
    {
        std::uint64_t flushed = 0;
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                m_part_finished.wait(lock, [&] { return m_finished_parts_end > flushed || m_flusher_stops; });
                if (m_flusher_stops)
                    return;
                flushed = m_finished_parts_end;
            }
            if (int const error = base::flush_file_data(m_target)) {
                fail(AppError::io_errno(error, "flush file"));
                return;
            }
        }
    }

    void hash_part(Slot const& slot)
    {
        m_part.update(bytes_of(slot));
        m_part_has_bytes = true;
        if (slot.ends_part) {
            m_part_checksums.push_back(checksum_text(m_part.finish()));
            m_part_has_bytes = false;
        }
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_published.notify_all();
        for (auto& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
        {
            std::lock_guard lock(m_mutex);
            m_flusher_stops = true;
        }
        m_part_finished.notify_one();
        if (m_flusher.joinable())
            m_flusher.join();
    }

    template <typename Consume>
    void run(std::size_t consumer, Consume&& consume)
    {
        for (std::uint64_t index = 0;; ++index) {
            {
                std::unique_lock lock(m_mutex);
                m_published.wait(lock, [&] { return m_produced > index || m_closed; });
                if (m_produced <= index || (consumer == 0 && m_failure))
                    return;
            }
            consume(m_slots[index % slots]);
            {
                std::lock_guard lock(m_mutex);
                m_done[consumer] = index + 1;
            }
            m_consumed.notify_one();
        }
    }

    int m_target;
    std::array<Slot, slots> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_published;
    std::condition_variable m_consumed;
    std::uint64_t m_produced = 0;
    std::array<std::uint64_t, 3> m_done{};
    bool m_closed = false;
    std::optional<AppError> m_failure; // the first of writing or flushing
    std::uint64_t m_written = 0;
    base::Sha256Hasher m_whole;
    base::Sha256Hasher m_part;
    bool m_part_has_bytes = false;
    std::vector<std::string> m_part_checksums;
    std::array<std::thread, 3> m_threads;
    std::condition_variable m_part_finished;
    std::uint64_t m_finished_parts_end = 0; // the bytes of every part the writer has finished
    bool m_flusher_stops = false;
    std::thread m_flusher;
};

} // namespace

Result<CopyResult> copy_and_hash(std::filesystem::path const& source, std::filesystem::path const& target,
                                 std::optional<std::uint64_t> limit)
{
    VENSILOR_TRY_ASSIGN(int const source_fd, open_for_reading(source));
    FileDescriptor const input(source_fd);
    return copy_and_hash(input.get(), target, limit);
}

Result<CopyResult> copy_and_hash(int source_fd, std::filesystem::path const& target, std::optional<std::uint64_t> limit)
{
    if (store::has_nul(target))
        return AppError::io_errno(EINVAL, "create file");
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, store::private_file_mode));
    if (output.get() < 0)
        return AppError::io_errno(errno, "create file");

    CopyPipeline pipeline(output.get());
    VENSILOR_TRY(pipeline.start());
    CopyResult result;
    std::uint64_t part_fill = 0;
    bool at_end = false;
    while (!at_end) {
        auto* slot = pipeline.next_slot();
        if (!slot)
            break; // writing or flushing failed; finish() gives the error
        slot->size = 0;
        while (slot->size < chunk_size) {
            // No read crosses a part boundary, and none goes more than one byte past the limit.
            std::uint64_t want = std::min<std::uint64_t>(read_size, part_size - part_fill - slot->size);
            if (limit)
                want = std::min<std::uint64_t>(want, *limit + 1 - result.bytes);
            VENSILOR_TRY_ASSIGN(auto const got,
                                read_some(source_fd, slot->bytes.get() + slot->size, static_cast<std::size_t>(want)));
            if (got == 0) {
                at_end = true;
                break;
            }
            result.bytes += got;
            if (limit && result.bytes > *limit) {
                if (auto error = pipeline.failure())
                    return std::move(*error);
                return AppError::invalid(file_changed);
            }
            slot->size += got;
        }
        if (slot->size == 0)
            break;
        part_fill += slot->size;
        slot->ends_part = part_fill == part_size;
        if (part_fill == part_size)
            part_fill = 0;
        pipeline.publish();
    }
    VENSILOR_TRY_ASSIGN(auto digests, pipeline.finish());
    if (result.bytes > part_size)
        result.part_checksums = std::move(digests.second);
    if (int const error = base::flush_file(output.get()))
        return AppError::io_errno(error, "flush file");
    if (output.close() != 0)
        return AppError::io_errno(errno, "close file");
    result.checksum = std::move(digests.first);
    return result;
}

Result<std::string> hash_file(std::filesystem::path const& path)
{
    VENSILOR_TRY_ASSIGN(int const fd, open_for_reading(path));
    FileDescriptor input(fd);
    base::Sha256Hasher whole;
    Buffer buffer;
    while (true) {
        VENSILOR_TRY_ASSIGN(auto const got, read_some(input.get(), buffer.bytes.get(), read_size));
        if (got == 0)
            return checksum_text(whole.finish());
        whole.update(std::span<std::byte const>(buffer.bytes.get(), got));
    }
}

} // namespace vensilor::spool
