#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/result.hpp"

// Where the bytes of files and received parts are kept. In memory without a state file; with one,
// each in a file of its own in a folder beside it, named by the SHA-256 of its bytes and written
// once, so that the state document holds only their names and a change costs the same whatever
// the files hold.
namespace vensilor::devservice {

struct Blob {
    std::string name; // lower-case hex SHA-256 of the bytes; empty when they are held in memory
    std::uint64_t size = 0;
    std::shared_ptr<std::string const> memory; // the bytes, when held in memory

    bool operator==(Blob const&) const = default;
};

// A file's bytes: one blob, or the parts it was uploaded in, in their order.
using Content = std::vector<Blob>;
// Blobs in files, by name, with their sizes.
using BlobNames = std::map<std::string, std::uint64_t>;
std::uint64_t size_of(Content const& content);
Blob blob_in_memory(std::string bytes);

// Bytes written to a temporary file, not yet under their name. Removed unless committed.
class StagedBlob {
public:
    StagedBlob() = default;
    StagedBlob(std::filesystem::path temporary, Blob blob);
    StagedBlob(StagedBlob&& other) noexcept;
    StagedBlob& operator=(StagedBlob&& other) noexcept;
    StagedBlob(StagedBlob const&) = delete;
    StagedBlob& operator=(StagedBlob const&) = delete;
    ~StagedBlob();

private:
    friend class BlobStore;
    std::filesystem::path m_temporary; // empty in memory, and once committed
    Blob m_blob;
};

// Blobs being read outside the state's lock: a collection leaves them to the next one after the
// pin is gone.
class BlobPin {
public:
    BlobPin() = default;
    BlobPin(BlobPin&& other) noexcept;
    BlobPin& operator=(BlobPin&& other) noexcept;
    BlobPin(BlobPin const&) = delete;
    BlobPin& operator=(BlobPin const&) = delete;
    ~BlobPin();

private:
    friend class BlobStore;
    struct Counts {
        std::mutex mutex;
        std::map<std::string, std::size_t> pins; // by name
    };
    void release();
    std::shared_ptr<Counts> m_counts;
    std::vector<std::string> m_names;
};

// A blob is written when it comes and reaches the disk later, with `sync_written`: before any
// document that names it is written whole, and in the background for the journal's lines.
class BlobStore {
public:
    BlobStore();                                      // in memory
    explicit BlobStore(std::filesystem::path folder); // in files of this folder
    bool on_disk() const { return !m_folder.empty(); }

    // The slow half, outside the state's lock: `sha256` is the bytes' digest, as computed anyway.
    Result<StagedBlob> stage(std::string_view bytes, std::string_view sha256) const;
    // The quick half, under the state's lock, so that a collection never sees the blob in place
    // and unreferenced.
    Blob commit(StagedBlob staged);
    // Both at once, at start, where nothing runs beside it; a blob already in place is not
    // written again.
    Result<Blob> keep(std::string bytes);

    // Flushes the blobs committed so far, and their names; at most one call at a time runs, so
    // a call returns only once everything committed before it is on disk.
    Status sync_written();
    // Whether the folder holds the blob under its name with its size.
    bool holds(Blob const& blob) const;

    // Under the state's lock, for a read after it is let go: what the state let go of meanwhile
    // stays readable.
    BlobPin pin(Content const& content) const;
    Result<std::string> read(Content const& content) const;
    Result<std::string> sha256(Content const& content) const; // the raw digest of all of it

    // At start: `create` makes the folder; `adopt` checks that every blob referenced is there with
    // its size, and removes what nothing references (left by a stop between a write and the
    // line that names it, or before the blobs let go of were removed).
    Status create() const;
    Status adopt(BlobNames const& referenced);
    // Once the state file is on disk: removes the blobs that neither it (`indexed`) nor the state
    // in memory (`live`) refers to, nor a read pins. Under the state's lock.
    void collect(BlobNames const& indexed, BlobNames const& live);

private:
    struct Unsynced {
        std::mutex syncing; // held through a whole `sync_written`
        std::mutex names_mutex;
        std::vector<std::string> names; // committed, not yet flushed
    };

    std::filesystem::path m_folder;
    std::set<std::string> m_present; // the names in the folder
    std::unique_ptr<Unsynced> m_unsynced;
    std::shared_ptr<BlobPin::Counts> m_pins = std::make_shared<BlobPin::Counts>();
};

} // namespace vensilor::devservice
