#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/core/wall_time.hpp"
#include "records/app_error.hpp"

// The error log "logs/vensilor.log" in the local data directory: one line per failure,
//     {unix seconds} {version} {label}: {display text}[ | {cause}]...\n
// A log longer than 1,000,000 bytes is deleted before the next line. Writing the log never
// makes the caller fail, and nothing reads it back.
namespace vensilor::core {

inline constexpr std::string_view log_folder_name = "logs";
inline constexpr std::string_view log_file_name = "vensilor.log";
inline constexpr std::uintmax_t log_size_limit = 1'000'000;

// Control characters (and bytes that are not UTF-8) as "\xHH", so that no text, the server's
// included, can end a line or forge one.
std::string escape_log_text(std::string_view text);

// The whole line, its line feed included.
std::string format_log_line(std::uint64_t seconds, std::string_view version, std::string_view label,
                            records::AppError const& error);

// Appends one line with its label ("clients", "folders", "files", "sign-in"). Every failure
// of the log itself is ignored. Lines of concurrent callers never tear or get lost.
void log_error(App const& app, std::string_view label, records::AppError const& error);

} // namespace vensilor::core
