#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "records/result.hpp"

// SHA-256 checksums as the service takes them: the digest in standard Base64 with padding, 44
// characters. Files are read once, 64 KiB at a time; a copy feeds the whole-file digest and one
// digest per 5 MiB part from the same read.
namespace vensilor::spool {

inline constexpr std::uint64_t part_size = 5'242'880;
inline constexpr std::size_t read_size = 65'536;

// Standard Base64 with padding of a 32-byte digest.
std::string checksum_text(base::Sha256Digest const& digest);

struct CopyResult {
    std::string checksum;
    std::vector<std::string> part_checksums; // empty when the file is at most one part
    std::uint64_t bytes = 0;
};

// Copies `source` into the new file `target` (0600; it must not exist), hashing while copying,
// and flushes it to disk. With `limit`, a source that yields more than `limit` bytes stops the copy
// with "This file changed while it was being added". On a failure `target` is left for the
// caller to remove.
records::Result<CopyResult> copy_and_hash(std::filesystem::path const& source, std::filesystem::path const& target,
                                          std::optional<std::uint64_t> limit = std::nullopt);

// The same from an open file, read from where it stands; it stays open.
records::Result<CopyResult> copy_and_hash(int source_fd, std::filesystem::path const& target,
                                          std::optional<std::uint64_t> limit = std::nullopt);

// The checksum text of a whole file.
records::Result<std::string> hash_file(std::filesystem::path const& path);

} // namespace vensilor::spool
