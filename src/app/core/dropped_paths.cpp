/*
 * Stores each dropped path under its path_key, so that adding, finding and removing agree on which
 * spellings are the same entry.
 */
#include "app/core/dropped_paths.hpp"

#include "app/core/path_equality.hpp"

namespace vensilor::core {

bool DroppedPaths::add(std::filesystem::path path)
{
    // Must come before the next statement, which moves path away.
    std::string key = path_key(path);
    return m_paths.try_emplace(std::move(key), std::move(path)).second;
}

bool DroppedPaths::contains(std::filesystem::path const& path) const { return m_paths.contains(path_key(path)); }

bool DroppedPaths::remove(std::filesystem::path const& path) { return m_paths.erase(path_key(path)) > 0; }

// The copies come out in key order, not in the order of the drops.
std::vector<std::filesystem::path> DroppedPaths::paths() const
{
    std::vector<std::filesystem::path> out;
    out.reserve(m_paths.size());
    for (auto const& [key, path] : m_paths)
        out.push_back(path);
    return out;
}

} // namespace vensilor::core
