#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/result.hpp"

// The local names of editing sessions. A server's file name becomes one path component that
// stays inside its session's folder whatever the server sent.
namespace vensilor::editing {

inline constexpr std::size_t local_name_limit = 80; // Unicode scalar values
// NAME_MAX is 255 bytes, and the download's temporary name puts ".partial" in place of the
// extension: a name of at most 247 bytes leaves room for it.
inline constexpr std::size_t local_name_byte_limit = 247;
inline constexpr std::size_t folder_name_length = 12;

inline constexpr char cannot_edit_type[] = "This file type can't be edited on this computer";

// Every character below U+0020, from U+007F to U+009F, and each of < > : " / \ | ? * becomes "_".
// Text that is not valid UTF-8 has each ill-formed sequence replaced by U+FFFD first.
std::string sanitize_file_name(std::string_view name);

// The working copy's name: sanitised, leading full stops dropped, at most 80 characters (and 247
// bytes) with its extension kept; "This file type can't be edited on this computer" when what is
// left is empty or not a type the program uploads.
records::Result<std::string> local_name(std::string_view server_name);

// The first 12 ASCII letters or digits of `text` (a session id without its hyphens).
std::string folder_name(std::string_view text);

// "{stem} (my changes).{ext}", or "{stem} (my changes)" for a name without an extension (a
// name whose only full stop is its first character has none).
std::string my_changes_name(std::string_view server_name);

} // namespace vensilor::editing
