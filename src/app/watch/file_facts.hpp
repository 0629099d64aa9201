#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <sys/types.h>

#include "records/uint128.hpp"

// What the watch reads of a file, from its own metadata (links are not followed).
namespace vensilor::watch {

enum class EntryKind : std::uint8_t { RegularFile, Other };

struct FileFacts {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    records::UInt128 modified = 0; // nanoseconds since 1970; 0 before it
    dev_t device = 0;
    ino_t inode = 0;

    // Size and last-write time, as a watched file's row records them.
    bool same_contents_as(std::uint64_t file_size, records::UInt128 file_modified) const
    {
        return size == file_size && modified == file_modified;
    }
};

// None when the metadata cannot be read.
std::optional<FileFacts> file_facts(std::filesystem::path const& path);
// The same for an entry of an open folder.
std::optional<FileFacts> file_facts_at(int folder_fd, char const* name);

} // namespace vensilor::watch
