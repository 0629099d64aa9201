#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Which entries of a watched folder count as PDFs to watch, by name alone.
namespace vensilor::watch {

// A UTF-8 name with the extension "pdf" in any case, neither hidden (".x") nor an office lock
// file ("~$x").
bool is_watchable_pdf_name(std::string_view name);

// The path's file name when it passes the test above.
std::optional<std::string> watchable_pdf_name(std::filesystem::path const& path);

} // namespace vensilor::watch
