#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

// Whole writes and flushes on POSIX descriptors. Each returns 0 or the errno of the failure, so
// that every caller words the error its own way.
namespace vensilor::base {

// Writes every byte, going on after short writes and interrupted calls.
int write_all(int fd, std::span<std::byte const> bytes);
int write_all(int fd, std::string_view bytes);

// The file's data and metadata on disk.
int flush_file(int fd);

// The file's data on disk, with only the metadata needed to read it back (its size).
int flush_file_data(int fd);

// The folder's entries on disk, so that a file created or renamed in it stays after a crash.
int flush_folder(std::filesystem::path const& folder);

} // namespace vensilor::base
