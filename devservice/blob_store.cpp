/*
 * Stores the bytes of files as blobs, either in memory or as one file each in a folder, named by
 * the hex SHA-256 of the bytes so that equal contents share a file. New bytes go through stage,
 * which writes a temporary file, and commit, which renames it; sync_written later flushes what was
 * committed. At start, create makes the folder and adopt checks it against the referenced names;
 * collect then removes blobs that are no longer indexed, live or pinned. The set m_present has no
 * lock of its own here, so callers must not run commit, keep, adopt and collect at the same time.
 */
#include "devservice/blob_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devservice/crypto.hpp"
#include "devservice/keys.hpp"

namespace vensilor::devservice {

namespace fs = std::filesystem;

namespace {

// The leading dot can't occur in a hex blob name, so adopt can tell an unfinished write from a
// blob.
constexpr char const* temporary_prefix = ".tmp-";

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Files named otherwise, unless temporary, are
// left alone by adopt.
bool is_blob_name(std::string const& name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The error number is passed in because errno may be overwritten by a later call such as close.
std::string failure_text(char const* doing, fs::path const& path, int error)
{
    return std::string("cannot ") + doing + " " + path.string() + ": " + std::strerror(error);
}

Status write_all(int fd, std::string_view bytes, fs::path const& path)
{
    // One write may take only part of the bytes, so each round goes on from the count already
    // written.
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 also ends the loop, which could otherwise spin without progress.
        if (n <= 0)
            return Failure{failure_text("write", path, errno)};
        written += static_cast<std::size_t>(n);
    }
    return Done{};
}

// Reads the whole blob file, in pieces handed to `take`.
template <typename Take>
Status read_pieces(fs::path const& path, std::uint64_t size, Take take)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Failure{failure_text("read", path, errno)};
    // At most 1 MiB is held at once: a blob of 2.5 MiB takes at least three reads, then one more
    // that returns 0 at the end of the file.
    std::string buffer(std::min<std::uint64_t>(size, 1 << 20), '\0');
    std::uint64_t total = 0;
    for (;;) {
        ssize_t const n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int const saved = errno;
            ::close(fd);
            return Failure{failure_text("read", path, saved)};
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        // Pieces are handed over before the total length is checked, so a caller must throw away
        // what it gathered if the result is a Failure.
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    if (total != size)
        return Failure{path.string() + " holds " + std::to_string(total) + " bytes, not " + std::to_string(size)};
    return Done{};
}

} // namespace

std::uint64_t size_of(Content const& content)
{
    std::uint64_t size = 0;
    for (Blob const& blob : content)
        size += blob.size;
    return size;
}

Blob blob_in_memory(std::string bytes)
{
    // The name stays empty for a blob in memory; pin relies on that to skip it.
    Blob blob;
    blob.size = bytes.size();
    blob.memory = std::make_shared<std::string const>(std::move(bytes));
    return blob;
}

StagedBlob::StagedBlob(fs::path temporary, Blob blob)
    : m_temporary(std::move(temporary))
    , m_blob(std::move(blob))
{
}

// The exchange leaves the other path surely empty. A plain move need not, and the other object's
// destructor could then unlink a file it no longer owns.
StagedBlob::StagedBlob(StagedBlob&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, {}))
    , m_blob(std::move(other.m_blob))
{
}

StagedBlob& StagedBlob::operator=(StagedBlob&& other) noexcept
{
    if (this != &other) {
        // The file owned so far is removed before its path is overwritten, or it would be left
        // behind. Without the self-check above, a self-move would delete its own file.
        if (!m_temporary.empty())
            ::unlink(m_temporary.c_str());
        m_temporary = std::exchange(other.m_temporary, {});
        m_blob = std::move(other.m_blob);
    }
    return *this;
}

StagedBlob::~StagedBlob()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

BlobPin::BlobPin(BlobPin&& other) noexcept
    : m_counts(std::move(other.m_counts))
    , m_names(std::move(other.m_names))
{
}

BlobPin& BlobPin::operator=(BlobPin&& other) noexcept
{
    if (this != &other) {
        // Drops the counts held so far; overwriting the names first would leave those blobs pinned
        // for good.
        release();
        m_counts = std::move(other.m_counts);
        m_names = std::move(other.m_names);
    }
    return *this;
}

BlobPin::~BlobPin() { release(); }

void BlobPin::release()
{
    if (!m_counts)
        return;
    std::lock_guard lock(m_counts->mutex);
    // m_names has one entry per increment, so a blob used twice in a content is counted down
    // twice. Entries at zero are erased because collect asks only whether a name is in the map,
    // not for its count.
    for (std::string const& name : m_names)
        if (auto const found = m_counts->pins.find(name); found != m_counts->pins.end() && --found->second == 0)
            m_counts->pins.erase(found);
    m_counts.reset();
}

BlobStore::BlobStore()
    : m_unsynced(std::make_unique<Unsynced>())
{
}

BlobStore::BlobStore(fs::path folder)
    : m_folder(std::move(folder))
    , m_unsynced(std::make_unique<Unsynced>())
{
}

Result<StagedBlob> BlobStore::stage(std::string_view bytes, std::string_view sha256) const
{
    // Without a folder there is no temporary path and the digest goes unused; commit then just
    // hands the blob back.
    if (!on_disk())
        return StagedBlob({}, blob_in_memory(std::string(bytes)));
    Blob blob;
    blob.name = crypto::hex(sha256);
    blob.size = bytes.size();
    // The random suffix keeps two writes of the same bytes apart. The file lies in the blob folder
    // itself so that commit can rename it within one file system.
    fs::path const temporary
        = m_folder / (std::string(temporary_prefix) + blob.name + "-" + crypto::base64url(crypto::random_bytes(6)));
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure{failure_text("write", temporary, errno)};
    // Takes ownership as soon as the file exists, so each failure return below removes it through
    // the destructor.
    StagedBlob staged(temporary, std::move(blob));
    Status written = write_all(fd, bytes, temporary);
    // A write error may show up only at close. An earlier error from write_all is kept rather than
    // replaced.
    if (::close(fd) != 0 && written)
        written = Failure{failure_text("write", temporary, errno)};
    if (!written)
        return Failure{written.error()};
    return staged;
}

Blob BlobStore::commit(StagedBlob staged)
{
    if (staged.m_temporary.empty())
        return std::move(staged.m_blob);
    // The same name holds the same bytes, so a blob already there is as good as this one.
    if (::rename(staged.m_temporary.c_str(), (m_folder / staged.m_blob.name).c_str()) == 0)
        staged.m_temporary.clear();
    m_present.insert(staged.m_blob.name);
    {
        // This list has its own mutex so that sync_written can take names from it while commits go
        // on.
        std::lock_guard lock(m_unsynced->names_mutex);
        m_unsynced->names.push_back(staged.m_blob.name);
    }
    return std::move(staged.m_blob);
}

Result<Blob> BlobStore::keep(std::string bytes)
{
    if (!on_disk())
        return blob_in_memory(std::move(bytes));
    const std::string digest = crypto::sha256(bytes);
    Blob blob{crypto::hex(digest), bytes.size(), nullptr};
    std::error_code ec;
    // A file of the right name and length is reused without writing. One of another length, such
    // as a truncated one, is staged again and replaced by the rename.
    if (fs::file_size(m_folder / blob.name, ec) == blob.size && !ec) {
        m_present.insert(blob.name);
        return blob;
    }
    auto staged = stage(bytes, digest);
    if (!staged)
        return Failure{staged.error()};
    return commit(std::move(staged.value()));
}

Status BlobStore::sync_written()
{
    if (!on_disk())
        return Done{};
    // Held for the whole flush: a second caller waits here instead of finding the list already
    // emptied and reporting Done before the bytes are on disk.
    std::lock_guard syncing(m_unsynced->syncing);
    std::vector<std::string> names;
    {
        // Held only for the swap, so a commit never waits for the slow fdatasync calls.
        std::lock_guard lock(m_unsynced->names_mutex);
        names.swap(m_unsynced->names);
    }
    if (names.empty())
        return Done{};
    for (std::string const& name : names) {
        fs::path const path = m_folder / name;
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue; // let go of since
        if (fd < 0 || ::fdatasync(fd) != 0) {
            int const saved = errno;
            if (fd >= 0)
                ::close(fd);
            // Not flushed: tried again with the next.
            std::lock_guard lock(m_unsynced->names_mutex);
            // The whole batch goes back, including names already flushed; flushing those again
            // costs only time.
            m_unsynced->names.insert(m_unsynced->names.end(), names.begin(), names.end());
            return Failure{failure_text("flush", path, saved)};
        }
        ::close(fd);
    }
    // The folder comes after the files, since a rename survives a crash only once the directory
    // entry is flushed too.
    return flush_folder(m_folder);
}

// Compares presence and length only; the bytes are not read.
bool BlobStore::holds(Blob const& blob) const
{
    struct stat info { };
    return ::stat((m_folder / blob.name).c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == blob.size;
}

BlobPin BlobStore::pin(Content const& content) const
{
    BlobPin pinned;
    pinned.m_counts = m_pins;
    // The mutex is the one collect holds for its whole pass, so a pin falls either before the pass
    // or after it. Pin while the blob is still indexed or live, or it may already be gone.
    std::lock_guard lock(m_pins->mutex);
    for (Blob const& blob : content)
        if (!blob.name.empty()) {
            ++m_pins->pins[blob.name];
            pinned.m_names.push_back(blob.name);
        }
    return pinned;
}

Result<std::string> BlobStore::read(Content const& content) const
{
    std::string bytes;
    bytes.reserve(size_of(content));
    for (Blob const& blob : content) {
        if (blob.memory) {
            bytes += *blob.memory;
            continue;
        }
        if (auto read = read_pieces(m_folder / blob.name, blob.size, [&](std::string_view piece) { bytes += piece; });
            !read)
            return Failure{read.error()};
    }
    return bytes;
}

// Hashes the blobs in order, piece by piece, giving the digest of the joined bytes without holding
// a blob on disk whole in memory.
Result<std::string> BlobStore::sha256(Content const& content) const
{
    crypto::Sha256 digest;
    for (Blob const& blob : content) {
        if (blob.memory) {
            digest.update(*blob.memory);
            continue;
        }
        if (auto read
            = read_pieces(m_folder / blob.name, blob.size, [&](std::string_view piece) { digest.update(piece); });
            !read)
            return Failure{read.error()};
    }
    return digest.finish();
}

Status BlobStore::create() const
{
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
        return Failure{"cannot make " + m_folder.string() + ": " + ec.message()};
    // The state file is the owner's only; so are the bytes.
    ::chmod(m_folder.c_str(), 0700);
    return Done{};
}

Status BlobStore::adopt(BlobNames const& referenced)
{
    std::error_code ec;
    // Every referenced blob is checked before anything is deleted, so a missing or short file
    // stops the start with the folder untouched.
    for (auto const& [name, size] : referenced) {
        struct stat info { };
        fs::path const path = m_folder / name;
        if (::stat(path.c_str(), &info) != 0)
            return Failure{"the bytes of a stored file are missing: " + path.string()};
        if (static_cast<std::uint64_t>(info.st_size) != size)
            return Failure{"the bytes of a stored file are cut short: " + path.string() + " holds "
                           + std::to_string(info.st_size) + " bytes, not " + std::to_string(size)};
        m_present.insert(name);
    }
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string const name = it->path().filename().string();
        std::error_code ignored; // a file left behind is taken again at the next start
        // Removes blobs that nothing refers to and temporary files left by an interrupted write.
        if ((is_blob_name(name) && !referenced.contains(name)) || name.starts_with(temporary_prefix))
            fs::remove(it->path(), ignored);
    }
    if (ec)
        return Failure{"cannot list " + m_folder.string() + ": " + ec.message()};
    return Done{};
}

// Walks only m_present, not the folder. With a, b and c present, a indexed and b pinned, only c is
// removed; b goes in a later pass, once its pin is released.
void BlobStore::collect(BlobNames const& indexed, BlobNames const& live)
{
    std::lock_guard pins(m_pins->mutex);
    for (auto it = m_present.begin(); it != m_present.end();) {
        if (indexed.contains(*it) || live.contains(*it) || m_pins->pins.contains(*it)) {
            ++it;
            continue;
        }
        // Not removed: tried again after the next change.
        if (::unlink((m_folder / *it).c_str()) != 0 && errno != ENOENT) {
            ++it;
            continue;
        }
        // Reached also when the file was already gone (ENOENT), so the set does not keep a name
        // without a file.
        it = m_present.erase(it);
    }
}

} // namespace vensilor::devservice
