/*
 * Picks out PDF names by text alone, without touching the disk: the path is cut after its last
 * slash and the rest is tested.
 */
#include "app/watch/watched_names.hpp"

#include "base/utf8.hpp"

namespace vensilor::watch {

namespace {

bool is_pdf_extension(std::string_view ext)
{
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return ext.size() == 3 && lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

} // namespace

bool is_watchable_pdf_name(std::string_view name)
{
    if (name.empty() || name.starts_with('.') || name.starts_with("~$"))
        return false;
    // The last dot counts: "a.pdf.txt" fails and "a.b.PDF" passes.
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || !is_pdf_extension(name.substr(dot + 1)))
        return false;
    return base::is_valid_utf8(name);
}

std::optional<std::string> watchable_pdf_name(std::filesystem::path const& path)
{
    std::string_view const text = path.native();
    auto const slash = text.rfind('/');
    std::string_view const name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (!is_watchable_pdf_name(name))
        return std::nullopt;
    return std::string(name);
}

} // namespace vensilor::watch
