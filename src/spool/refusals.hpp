#pragma once

// The spool's refusals, as the user reads them.
namespace vensilor::spool {

inline constexpr char const unsupported_file[] = "Choose a PDF, image or Office file";
inline constexpr char const not_a_file[] = "Choose individual local files";
inline constexpr char const bad_size[] = "Files must be between 1 byte and 5 GB";
inline constexpr char const file_changed[] = "This file changed while it was being added";
inline constexpr char const unsupported_name[] = "This file name is unsupported";

} // namespace vensilor::spool
