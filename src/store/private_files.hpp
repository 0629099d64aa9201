#pragma once

#include <filesystem>

#include "records/result.hpp"

// The local data folder is the user's alone: folders 0700, files 0600, whatever the umask.
namespace vensilor::store {

inline constexpr unsigned private_folder_mode = 0700;
inline constexpr unsigned private_file_mode = 0600;

// Creates `folder` and every missing parent with mode 0700; an existing `folder` is set to 0700.
records::Result<void> make_private_folder(std::filesystem::path const& folder);

// Sets an existing file to 0600; a missing file is not an error.
records::Result<void> make_private_if_present(std::filesystem::path const& file);

// True when the path's text holds a NUL byte, which every system call would cut it at.
bool has_nul(std::filesystem::path const& path);

} // namespace vensilor::store
