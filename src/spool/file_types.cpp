/*
 * Decides from a file's name alone whether it is supported and which content type it gets. Both
 * lookups cut the path to its last component, then compare its lower-cased extension with the
 * supported list, so "SCAN.PDF" counts as "pdf".
 */
#include "spool/file_types.hpp"

#include <optional>
#include <string>

#include "records/json_writer.hpp"

namespace vensilor::spool {

namespace {

// The text after the last ".", where a "." that begins the name does not count; none when there is
// no such dot or the extension is not valid text.
std::optional<std::string> lower_extension(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // Only the last dot counts: "a.pdf.txt" gives "txt". A trailing dot gives an empty extension,
    // which matches no entry.
    auto const extension = name.substr(dot + 1);
    if (!records::is_valid_utf8(extension))
        return std::nullopt;
    std::string lower(extension);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The pointer leads into the constant table, so callers may keep it.
FileType const* find_type(std::string_view name)
{
    auto const extension = lower_extension(name);
    if (!extension)
        return nullptr;
    for (auto const& type : supported_file_types) {
        if (type.extension == *extension)
            return &type;
    }
    return nullptr;
}

} // namespace

std::string_view final_component(std::string_view path)
{
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_supported_file(std::filesystem::path const& path)
{
    auto const name = final_component(path.native());
    // Must come before the lookup: "~$x.docx" has a listed extension and would otherwise pass.
    if (!name.empty() && records::is_valid_utf8(name) && (name.starts_with(".") || name.starts_with("~$")))
        return false;
    return find_type(name) != nullptr;
}

std::string_view content_type_for(std::string_view name)
{
    auto const* type = find_type(final_component(name));
    return type ? type->content_type : fallback_content_type;
}

} // namespace vensilor::spool
