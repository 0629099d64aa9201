/*
 * Derives local names from texts given by the server or the caller. local_name replaces unwanted
 * characters, strips leading full stops and checks the type, then cuts the stem to a character
 * limit and after that to a byte limit, keeping the extension whole, and checks the outcome again.
 * It cuts by code points, so a UTF-8 sequence is never split. folder_name and my_changes_name work
 * on bytes and do not depend on it.
 */
#include "app/editing/edit_names.hpp"

#include <filesystem>
#include <vector>

#include "base/utf8.hpp"
#include "spool/file_types.hpp"

namespace vensilor::editing {

namespace {

// Matches the control characters, DEL included, and the punctuation that Windows refuses in file
// names.
bool is_replaced(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
        return true;
    default:
        return false;
    }
}

// Unicode's White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<char32_t> code_points(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto const c = base::next_code_point(text, at);
        if (!c)
            break; // not reached: the text is made of scalar values first
        out.push_back(*c);
    }
    return out;
}

std::string utf8_of(std::vector<char32_t> const& points, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        base::append_utf8(out, points[i]);
    return out;
}

std::size_t utf8_size(std::vector<char32_t> const& points, std::size_t from, std::size_t to)
{
    return utf8_of(points, from, to).size();
}

// The name cut to `stem_chars` characters before its extension, trailing white space dropped.
std::string shortened(std::vector<char32_t> const& points, std::size_t stem_chars, std::size_t dot)
{
    std::size_t end = stem_chars;
    while (end > 0 && is_white_space(points[end - 1]))
        --end;
    return utf8_of(points, 0, end) + utf8_of(points, dot, points.size());
}

} // namespace

std::string sanitize_file_name(std::string_view name)
{
    std::string out;
    // Each replaced character becomes one underscore, so the count of characters stays the same:
    // "a/b:c.pdf" gives "a_b_c.pdf".
    for (char32_t const c : code_points(base::to_scalar_values(name)))
        base::append_utf8(out, is_replaced(c) ? U'_' : c);
    return out;
}

records::Result<std::string> local_name(std::string_view server_name)
{
    std::string name = sanitize_file_name(server_name);
    // "..a.pdf" becomes "a.pdf". A name of full stops alone finds npos, is erased whole and is
    // refused below.
    name.erase(0, name.find_first_not_of('.'));
    if (name.empty() || !spool::is_supported_file(std::filesystem::path(name)))
        return records::AppError::invalid(cannot_edit_type);
    auto const points = code_points(name);
    // Stops just past the last full stop, then steps back onto it: for "a.pdf" it stops at 2 and
    // becomes 1, which leaves 4 extension characters.
    std::size_t dot = points.size();
    while (dot > 0 && points[dot - 1] != U'.')
        --dot;
    dot = dot > 0 ? dot - 1 : points.size();                 // supported names always have an extension
    std::size_t const extension_chars = points.size() - dot; // with its full stop
    if (points.size() > local_name_limit)
        name = shortened(points, local_name_limit - extension_chars, dot);
    auto const short_points = code_points(name);
    // Counted from the end because the first cut may have moved the full stop, while the extension
    // kept its length.
    std::size_t const short_dot = short_points.size() - extension_chars;
    std::size_t const extension_bytes = utf8_size(short_points, short_dot, short_points.size());
    std::size_t stem_chars = short_dot;
    // A character takes up to four bytes in UTF-8, so a name within the character limit can still
    // exceed the byte limit: 100 times "é" is 200 bytes. One character of the stem goes at a time
    // until stem and extension fit.
    while (stem_chars > 0 && utf8_size(short_points, 0, stem_chars) + extension_bytes > local_name_byte_limit)
        --stem_chars;
    if (stem_chars < short_dot)
        name = shortened(short_points, stem_chars, short_dot);
    // A stem made only of white space is gone after the cut, and ".pdf" alone is not a name.
    if (name.starts_with('.') || !spool::is_supported_file(std::filesystem::path(name)))
        return records::AppError::invalid(cannot_edit_type);
    return name;
}

// Keeps ASCII letters and digits up to folder_name_length and skips the rest, so no separator or
// full stop gets through: "ab-12/c" gives "ab12c" if the limit allows. A text with none of them
// gives an empty name.
std::string folder_name(std::string_view text)
{
    std::string out;
    for (char const c : text) {
        if (out.size() == folder_name_length)
            break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out.push_back(c);
    }
    return out;
}

std::string my_changes_name(std::string_view server_name)
{
    // The note goes before the last extension: "a.tar.gz" gives "a.tar (my changes).gz". Without a
    // full stop, or with the only one in front as in ".pdf", it goes at the end.
    auto const dot = server_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(server_name) + " (my changes)";
    return std::string(server_name.substr(0, dot)) + " (my changes)" + std::string(server_name.substr(dot));
}

} // namespace vensilor::editing
