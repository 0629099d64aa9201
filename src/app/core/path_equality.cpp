/*
 * Splits a path's text at "/" and joins the components that count into a key that equal paths
 * share; same_path compares two such keys.
 */
#include "app/core/path_equality.hpp"

#include <string_view>
#include <vector>

namespace vensilor::core {

std::string path_key(std::filesystem::path const& path)
{
    std::string_view const text = path.native();
    bool const absolute = text.starts_with('/');

    std::vector<std::string_view> components;
    std::size_t start = 0;
    // A trailing "/" or an empty path brings a pass with start equal to the size; its empty
    // component is skipped and start then moves past the end.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view const component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        // A leading "." of a relative path is its first component and counts; the root of an
        // absolute path is its first.
        bool const first = components.empty() && !absolute;
        // "./a//b/./c/" gives "./a/b/c", while "/./a" gives "/a". ".." is kept, so "a/../b" and
        // "b" differ.
        if (component == "." && !first)
            continue;
        components.push_back(component);
    }

    std::string key = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            key.push_back('/');
        key.append(components[i]);
    }
    return key;
}

bool same_path(std::filesystem::path const& a, std::filesystem::path const& b) { return path_key(a) == path_key(b); }

} // namespace vensilor::core
