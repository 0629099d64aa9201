#pragma once

#include <array>
#include <filesystem>
#include <string_view>

// The files that may be queued or opened for editing, by extension. The same list, in this
// order, is the file dialog's filter and the page's.
namespace vensilor::spool {

struct FileType {
    std::string_view extension;
    std::string_view content_type;
};

inline constexpr std::array<FileType, 17> supported_file_types = {{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
}};

inline constexpr std::string_view fallback_content_type = "application/octet-stream";

// The last component of a path's text ("" when it ends in "/"). Unlike path::filename(), a name
// such as ".pdf" stays whole.
std::string_view final_component(std::string_view path);

// False for hidden names (".x") and office lock files ("~$x"), and for any extension not listed.
bool is_supported_file(std::filesystem::path const& path);

// The content type of a name's extension, "application/octet-stream" when it has none listed.
std::string_view content_type_for(std::string_view name);

} // namespace vensilor::spool
